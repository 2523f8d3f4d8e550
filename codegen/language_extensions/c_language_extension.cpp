#include "codegen/language_extensions/c_language_extension.h"

#include <stdexcept>

#include "codegen/language_extensions/c_symbolic_printer.h"

namespace velk::codegen {

std::string CLanguageExtension::sized_integer_type(types::PrimitiveType type) const {
    using types::PrimitiveType;
    switch (type) {
    case PrimitiveType::Int8: return "signed char";
    case PrimitiveType::Int16: return "short";
    case PrimitiveType::Int32: return "int";
    case PrimitiveType::Int64: return "long long";
    // Plain char is signed here and would turn values from 128 up negative.
    case PrimitiveType::UInt8: return "unsigned char";
    case PrimitiveType::UInt16: return "unsigned short";
    case PrimitiveType::UInt32: return "unsigned int";
    case PrimitiveType::UInt64: return "unsigned long long";
    default: throw std::runtime_error("Unknown primitive type");
    }
}

std::string CLanguageExtension::type_cast(const std::string& value,
                                          const types::IType& type) const {
    return "(" + declaration("", type) + ") " + value;
}

std::string CLanguageExtension::expression(const symbolic::Expression& expression) const {
    CSymbolicPrinter printer(function(), externals_prefix(), true);
    return printer.apply(expression);
}

} // namespace velk::codegen
