/*
 * Spells fixed-width integer types, casts and symbolic expressions as C++ text; each expression
 * goes through a printer built for that call.
 */
#include "codegen/language_extensions/cpp_language_extension.h"

#include <stdexcept>

#include "codegen/language_extensions/cpp_symbolic_printer.h"

namespace velk::codegen {

std::string CPPLanguageExtension::sized_integer_type(types::PrimitiveType type) const {
    using types::PrimitiveType;
    switch (type) {
    case PrimitiveType::Int8: return "int8_t";
    case PrimitiveType::Int16: return "int16_t";
    case PrimitiveType::Int32: return "int32_t";
    case PrimitiveType::Int64: return "int64_t";
    case PrimitiveType::UInt8: return "uint8_t";
    case PrimitiveType::UInt16: return "uint16_t";
    case PrimitiveType::UInt32: return "uint32_t";
    case PrimitiveType::UInt64: return "uint64_t";
    // Only the eight integer kinds above have a name here; any other kind throws.
    default: throw std::runtime_error("Unknown primitive type");
    }
}

std::string CPPLanguageExtension::type_cast(const std::string& value,
                                            const types::IType& type) const {
    // C++ accepts reinterpret_cast between pointers and between pointers and integers, but rejects
    // it from int to double, so numeric conversions cannot go through here.
    return "reinterpret_cast<" + declaration("", type) + ">(" + value + ")";
}

std::string CPPLanguageExtension::expression(const symbolic::Expression& expression) const {
    CPPSymbolicPrinter printer(function(), externals_prefix());
    return printer.apply(expression);
}

} // namespace velk::codegen
