/*
 * Turns null, addresses, pointers, extrema and types into the C text that the family printer asks
 * for through its hooks. A shared printer with plain min and max is offered alongside.
 */
#include "codegen/language_extensions/c_symbolic_printer.h"

#include "codegen/language_extensions/c_language_extension.h"
#include "codegen/runtime_helpers.h"
#include "builder/symbolic_builder.h"

namespace velk::codegen {

std::string CSymbolicPrinter::null_pointer() const { return "((uintptr_t) NULL)"; }

std::string CSymbolicPrinter::address_as_integer(const std::string& address) const {
    // The inner parentheses put the whole address under the cast; the outer ones keep the result a
    // single operand in a larger expression.
    return "((uintptr_t) (" + address + "))";
}

std::string CSymbolicPrinter::pointer_as_integer(const std::string& pointer) const {
    return "((uintptr_t) " + pointer + ")";
}

std::string CSymbolicPrinter::min_function() const {
    return use_runtime_min_max_ ? runtime::min : "min";
}

std::string CSymbolicPrinter::max_function() const {
    return use_runtime_min_max_ ? runtime::max : "max";
}

std::string CSymbolicPrinter::type_declaration(const types::IType& type) const {
    // A temporary extension over the printer's own function and prefix writes the type.
    return CLanguageExtension(function(), externals_prefix()).declaration("", type);
}

} // namespace velk::codegen

namespace velk::symbolic {

codegen::CSymbolicPrinter& c_printer() {
    // The builder is built first, so it is destroyed after the printer.
    static codegen::CSymbolicPrinter printer(symbolic::builder().subject(), "", false);
    return printer;
}

} // namespace velk::symbolic
