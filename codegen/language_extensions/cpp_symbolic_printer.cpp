/*
 * Supplies the C++ text for the hooks of the family printer: null, addresses and pointers as
 * uintptr_t values, the runtime minimum and maximum, and types for sizeof.
 */
#include "codegen/language_extensions/cpp_symbolic_printer.h"

#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/runtime_helpers.h"

namespace velk::codegen {

std::string CPPSymbolicPrinter::null_pointer() const {
    // It has to be reinterpret_cast, since C++ allows no static_cast from nullptr to an integer.
    return "(reinterpret_cast<uintptr_t>(nullptr))";
}

std::string CPPSymbolicPrinter::address_as_integer(const std::string& address) const {
    return "(reinterpret_cast<uintptr_t>(" + address + "))";
}

std::string CPPSymbolicPrinter::pointer_as_integer(const std::string& pointer) const {
    return "(reinterpret_cast<uintptr_t>(" + pointer + "))";
}

std::string CPPSymbolicPrinter::min_function() const { return runtime::min; }
std::string CPPSymbolicPrinter::max_function() const { return runtime::max; }

std::string CPPSymbolicPrinter::type_declaration(const types::IType& type) const {
    return CPPLanguageExtension(function(), externals_prefix()).declaration("", type);
}

} // namespace velk::codegen
