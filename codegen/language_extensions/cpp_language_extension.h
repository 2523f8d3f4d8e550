/*
 * Declares the C++ side of the language interface: the family base keeps the shared spelling, and
 * the overrides supply integer type names, casts, the null pointer, the NaN test and the
 * expression printer.
 */
#pragma once

#include <string>

#include "codegen/language_extensions/c_family_language_extension.h"

namespace velk::codegen {

// The C++ spellings: fixed-width type names, reinterpret_cast, nullptr and std::isnan;
// expressions through CPPSymbolicPrinter.
class CPPLanguageExtension : public CFamilyLanguageExtension {
public:
    using CFamilyLanguageExtension::CFamilyLanguageExtension;

    std::string language() const override { return "C++"; }
    std::string type_cast(const std::string& value, const types::IType& type) const override;
    std::string expression(const symbolic::Expression& expression) const override;

protected:
    std::string sized_integer_type(types::PrimitiveType type) const override;
    std::string null_pointer() const override { return "nullptr"; }
    std::string isnan_function() const override { return "std::isnan"; }
    // In C++ "f()" declares a function without parameters, so unspecified ones have to be written
    // as "f(...)".
    bool ellipsis_without_parameters() const override { return true; }
};

} // namespace velk::codegen
