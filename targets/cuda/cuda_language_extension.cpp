/*
 * Spells storage prefixes, casts, expressions, externals and zeros for code inside a CUDA kernel.
 * Access nodes and zeros that need no special form are handed to the C-family base class, so a
 * change there reaches kernels too.
 */
#include "targets/cuda/cuda_language_extension.h"

#include <stdexcept>

#include "codegen/language_extensions/cpp_symbolic_printer.h"
#include "codegen/language_extensions/printable_name.h"
#include "ir/data_flow/constant_node.h"

namespace velk::codegen {

using types::PrimitiveType;

std::string CUDALanguageExtension::sized_integer_type(PrimitiveType type) const {
    return plain_integer_type(type);
}

std::string CUDALanguageExtension::storage_prefix(const types::IType& type) const {
    const std::string& storage = type.storage_type().value();
    if (storage == "NV_Shared") return "__shared__ ";
    // A constant array would need an initialised definition at file scope.
    if (storage == "NV_Constant" && type.type_id() != types::TypeID::Array) return "__constant__ ";
    return "";
}

std::string CUDALanguageExtension::type_cast(const std::string& value,
                                             const types::IType& type) const {
    return "reinterpret_cast<" + declaration("", type) + ">(" + value + ")";
}

std::string CUDALanguageExtension::expression(const symbolic::Expression& expression) const {
    CPPSymbolicPrinter printer(function(), externals_prefix());
    return printer.apply(expression);
}

std::string CUDALanguageExtension::access_node(const data_flow::AccessNode& node) const {
    // Constants are ruled out first, so their data is never looked up as the name of an external.
    // An external x is written "(&x)"; the parentheses make a following subscript apply to the
    // address, as in (&x)[0].
    if (dynamic_cast<const data_flow::ConstantNode*>(&node) == nullptr &&
        function().is_external(node.data())) {
        check_printable_name(node.data());
        return "(&" + node.data() + ")";
    }
    return CFamilyLanguageExtension::access_node(node);
}

std::string CUDALanguageExtension::zero(PrimitiveType type) const {
    switch (type) {
    // Plain literals are enough here, as they convert to the type they are assigned to.
    case PrimitiveType::UInt128: return "0";
    case PrimitiveType::Half: return "CUDART_ZERO_FP16";
    case PrimitiveType::BFloat: return "CUDART_ZERO_BF16";
    case PrimitiveType::FP128:
    case PrimitiveType::PPC_FP128: return "0.0";
    default: return CFamilyLanguageExtension::zero(type);
    }
}

} // namespace velk::codegen
