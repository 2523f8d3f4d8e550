#pragma once

#include <string>

#include "codegen/language_extensions/c_family_symbolic_printer.h"

namespace velk::codegen {

// The C++ spelling of symbolic expressions: addresses and pointers become integers through
// reinterpret_cast, minima and maxima call the runtime helpers, "sizeof" holds a C++
// declaration.
class CPPSymbolicPrinter : public CFamilySymbolicPrinter {
public:
    CPPSymbolicPrinter(const Function& function, const std::string& externals_prefix)
        : CFamilySymbolicPrinter(function, externals_prefix) {}

protected:
    std::string null_pointer() const override;
    std::string address_as_integer(const std::string& address) const override;
    std::string pointer_as_integer(const std::string& pointer) const override;
    std::string min_function() const override;
    std::string max_function() const override;
    std::string type_declaration(const types::IType& type) const override;
};

} // namespace velk::codegen
