#pragma once

#include <string>

#include "codegen/language_extensions/c_family_language_extension.h"

namespace velk::codegen {

// The C spellings: plain C type names, C casts, NULL and isnan; expressions through
// CSymbolicPrinter with the runtime's minimum and maximum.
class CLanguageExtension : public CFamilyLanguageExtension {
public:
    using CFamilyLanguageExtension::CFamilyLanguageExtension;

    std::string language() const override { return "C"; }
    std::string type_cast(const std::string& value, const types::IType& type) const override;
    std::string expression(const symbolic::Expression& expression) const override;

protected:
    std::string sized_integer_type(types::PrimitiveType type) const override;
    std::string null_pointer() const override { return "NULL"; }
    std::string isnan_function() const override { return "isnan"; }
    // "f()" declares a function of unspecified parameters, which is what C can say.
    bool ellipsis_without_parameters() const override { return false; }
};

} // namespace velk::codegen
