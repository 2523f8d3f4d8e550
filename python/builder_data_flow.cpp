#include <stdexcept>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"

namespace velk::python {

namespace scf = structured_control_flow;

std::uintptr_t PyStructuredVELKBuilder::add_access(std::uintptr_t block_ptr,
                                                   const std::string& name,
                                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    return remember(builder().add_access(block, name, debug_info));
}

std::uintptr_t PyStructuredVELKBuilder::add_constant(std::uintptr_t block_ptr,
                                                     const std::string& value,
                                                     const types::IType& type,
                                                     const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    return remember(builder().add_constant(block, value, type, debug_info));
}

std::uintptr_t PyStructuredVELKBuilder::add_tasklet(std::uintptr_t block_ptr,
                                                    data_flow::TaskletCode code,
                                                    const std::vector<std::string>& inputs,
                                                    const std::vector<std::string>& outputs,
                                                    const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    if (outputs.empty()) throw std::runtime_error("Tasklet must have at least one output");
    return remember(builder().add_tasklet(block, code, outputs.front(), inputs, debug_info));
}

std::uintptr_t PyStructuredVELKBuilder::add_cmath(std::uintptr_t block_ptr,
                                                 math::cmath::CMathFunction function,
                                                 const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    return remember(builder().add_library_node<math::cmath::CMathNode>(
        block, debug_info, function, types::PrimitiveType::Double));
}

std::uintptr_t PyStructuredVELKBuilder::add_malloc(std::uintptr_t block_ptr,
                                                   const std::string& size,
                                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    symbolic::Expression bytes = parse_expression(size, builder().subject());
    return remember(builder().add_library_node<stdlib::MallocNode>(block, debug_info, bytes));
}

std::uintptr_t PyStructuredVELKBuilder::add_memset(std::uintptr_t block_ptr,
                                                   const std::string& value,
                                                   const std::string& num,
                                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    symbolic::Expression byte = parse_expression(value, builder().subject());
    symbolic::Expression bytes = parse_expression(num, builder().subject());
    return remember(
        builder().add_library_node<stdlib::MemsetNode>(block, debug_info, byte, bytes));
}

std::uintptr_t PyStructuredVELKBuilder::add_memcpy(std::uintptr_t block_ptr,
                                                   const std::string& count,
                                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    symbolic::Expression bytes = parse_expression(count, builder().subject());
    return remember(builder().add_library_node<stdlib::MemcpyNode>(block, debug_info, bytes));
}

void PyStructuredVELKBuilder::add_memlet(std::uintptr_t block_ptr, std::uintptr_t src_ptr,
                                         const std::string& src_conn, std::uintptr_t dst_ptr,
                                         const std::string& dst_conn, const std::string& subset,
                                         const types::IType* type,
                                         const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    data_flow::DataFlowNode* src = node_at(src_ptr, block);
    data_flow::DataFlowNode* dst = node_at(dst_ptr, block);
    symbolic::Subset indices = parse_subset_text(subset, builder().subject());

    const Function& function = builder().subject();
    auto* src_access = dynamic_cast<data_flow::AccessNode*>(src);
    auto* dst_access = dynamic_cast<data_flow::AccessNode*>(dst);
    const types::IType* base_type = type;
    if (base_type == nullptr) {
        if (auto* constant = dynamic_cast<data_flow::ConstantNode*>(src)) {
            base_type = &constant->type();
        } else if (src_access != nullptr) {
            base_type = &function.type(src_access->data());
        } else if (dst_access != nullptr) {
            base_type = &function.type(dst_access->data());
        } else {
            throw std::runtime_error(
                "Could not determine type for memlet (neither src nor dst is "
                "AccessNode/ConstantNode)");
        }
    }

    if (auto* tasklet = dynamic_cast<data_flow::Tasklet*>(src); tasklet && dst_access) {
        builder().add_computational_memlet(block, *tasklet, src_conn, *dst_access, indices,
                                           *base_type, debug_info);
    } else if (auto* library = dynamic_cast<data_flow::LibraryNode*>(src); library && dst_access) {
        builder().add_computational_memlet(block, *library, src_conn, *dst_access, indices,
                                           *base_type, debug_info);
    } else if (auto* tasklet = dynamic_cast<data_flow::Tasklet*>(dst); src_access && tasklet) {
        builder().add_computational_memlet(block, *src_access, *tasklet, dst_conn, indices,
                                           *base_type, debug_info);
    } else if (auto* library = dynamic_cast<data_flow::LibraryNode*>(dst);
               src_access && library) {
        builder().add_computational_memlet(block, *src_access, *library, dst_conn, indices,
                                           *base_type, debug_info);
    } else {
        throw std::runtime_error(
            "Unsupported memlet connection (must be Access<->Tasklet/LibraryNode)");
    }
}

void PyStructuredVELKBuilder::add_reference_memlet(std::uintptr_t block_ptr,
                                                   std::uintptr_t src_ptr,
                                                   std::uintptr_t dst_ptr,
                                                   const std::string& subset,
                                                   const types::IType* type,
                                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_ptr);
    auto* src = dynamic_cast<data_flow::AccessNode*>(node_at(src_ptr, block));
    auto* dst = dynamic_cast<data_flow::AccessNode*>(node_at(dst_ptr, block));
    if (src == nullptr || dst == nullptr) {
        throw std::runtime_error("Reference memlets must connect two access nodes");
    }
    symbolic::Subset indices = parse_subset_text(subset, builder().subject());
    const types::IType* base_type = type;
    if (base_type == nullptr) {
        if (auto* constant = dynamic_cast<data_flow::ConstantNode*>(src)) {
            base_type = &constant->type();
        } else {
            base_type = &builder().subject().type(src->data());
        }
    }
    builder().add_reference_memlet(block, *src, *dst, indices, *base_type, debug_info);
}

} // namespace velk::python
