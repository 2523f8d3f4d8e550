#include "codegen/language_extensions/c_language_extension.h"

#include <stdexcept>

#include "codegen/language_extensions/c_symbolic_printer.h"

namespace velk::codegen {

std::string CLanguageExtension::primitive_type(types::PrimitiveType type) const {
    using types::PrimitiveType;
    switch (type) {
    case PrimitiveType::Void: return "void";
    case PrimitiveType::Bool: return "bool";
    case PrimitiveType::Int8: return "signed char";
    case PrimitiveType::Int16: return "short";
    case PrimitiveType::Int32: return "int";
    case PrimitiveType::Int64: return "long long";
    case PrimitiveType::Int128: return "__int128";
    // Plain char is signed here and would turn values from 128 up negative.
    case PrimitiveType::UInt8: return "unsigned char";
    case PrimitiveType::UInt16: return "unsigned short";
    case PrimitiveType::UInt32: return "unsigned int";
    case PrimitiveType::UInt64: return "unsigned long long";
    case PrimitiveType::UInt128: return "unsigned __int128";
    case PrimitiveType::Half: return "__fp16";
    case PrimitiveType::BFloat: return "__bf16";
    case PrimitiveType::Float: return "float";
    case PrimitiveType::Double: return "double";
    case PrimitiveType::X86_FP80: return "long double";
    case PrimitiveType::FP128:
    case PrimitiveType::PPC_FP128: return "__float128";
    }
    throw std::runtime_error("Unknown primitive type");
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
