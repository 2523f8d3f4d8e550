/*
 * Writes integer type names, casts and symbolic expressions as C text, each expression through a
 * printer built for that call.
 */
#include "codegen/language_extensions/c_language_extension.h"

#include <stdexcept>

#include "codegen/language_extensions/c_symbolic_printer.h"

namespace velk::codegen {

std::string CLanguageExtension::sized_integer_type(types::PrimitiveType type) const {
    return plain_integer_type(type);
}

std::string CLanguageExtension::type_cast(const std::string& value,
                                          const types::IType& type) const {
    // The cast binds tighter than binary operators: with the value a + b it applies to a alone.
    return "(" + declaration("", type) + ") " + value;
}

std::string CLanguageExtension::expression(const symbolic::Expression& expression) const {
    CSymbolicPrinter printer(function(), externals_prefix(), true);
    return printer.apply(expression);
}

} // namespace velk::codegen
