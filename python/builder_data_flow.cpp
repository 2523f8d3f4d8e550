/*
 * Adds single nodes and edges to a block for a caller that holds only handles. The node methods
 * resolve the block with block_at, add the node and return the handle that remember gives for it.
 * The memlet methods turn such handles back into nodes with node_at and join them, so a block
 * comes first, then its nodes, then the edges. Sizes and subsets arrive as text and are parsed
 * against the function under construction. Memlets and the nodes built from size texts go through
 * check_operands once they are added.
 */
#include <stdexcept>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"

namespace velk::python {

namespace scf = structured_control_flow;

namespace {

// The node, once its sizes passed the integer rules.
data_flow::LibraryNode& checked(data_flow::LibraryNode& node, const Function& function) {
    // A refusal can only come as an exception, since no result is looked at here. The node is
    // already in the block by then, so the caller's rollback has to take it out.
    node.check_operands(function);
    return node;
}

} // namespace

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_access(Handle block_handle,
                                                                    const std::string& name,
                                                                    const DebugInfo& debug_info) {
    // The handle is resolved before the builder adds anything, so a failure here leaves the block
    // as it was.
    scf::Block& block = block_at(block_handle);
    return remember(edit().add_access(block, name, debug_info));
}

// The value is handed on as text, unparsed, together with its type. add_memlet and
// add_reference_memlet read that type back from the node when their caller gives none.
PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_constant(Handle block_handle,
                                                                      const std::string& value,
                                                                      const types::IType& type,
                                                                      const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    return remember(edit().add_constant(block, value, type, debug_info));
}

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_tasklet(
    Handle block_handle, data_flow::TaskletCode code, const std::vector<std::string>& inputs,
    const std::vector<std::string>& outputs, const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    // Calling front() on an empty vector is undefined, so the empty list has to be refused first.
    // Only the first name reaches the tasklet: outputs {"a", "b"} gives it "a". The builder takes
    // the output before the inputs, the reverse of this method's parameters.
    if (outputs.empty()) throw std::runtime_error("Tasklet must have at least one output");
    return remember(edit().add_tasklet(block, code, outputs.front(), inputs, debug_info));
}

// The node is made for double precision whatever the function, as the caller has no parameter for
// the type. There is no size text, so checked is not involved.
PyStructuredVELKBuilder::Handle
PyStructuredVELKBuilder::add_cmath(Handle block_handle, math::cmath::CMathFunction function,
                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    return remember(edit().add_library_node<math::cmath::CMathNode>(block, debug_info, function,
                                                                    types::PrimitiveType::Double));
}

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_malloc(Handle block_handle,
                                                                    const std::string& size,
                                                                    const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    // Parsed before the node is added, so a text that fails to parse leaves no node behind.
    symbolic::Expression bytes = parse_expression(size, edit().subject());
    // remember runs last, on the node that checked hands through, so a refused node never gets a
    // handle.
    return remember(checked(edit().add_library_node<stdlib::MallocNode>(block, debug_info, bytes),
                            edit().subject()));
}

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_memset(Handle block_handle,
                                                                    const std::string& value,
                                                                    const std::string& num,
                                                                    const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    symbolic::Expression byte = parse_expression(value, edit().subject());
    symbolic::Expression bytes = parse_expression(num, edit().subject());
    // Both arguments have the same expression type, so swapping the value and the count would
    // still compile; the order here is value first.
    return remember(
        checked(edit().add_library_node<stdlib::MemsetNode>(block, debug_info, byte, bytes),
                edit().subject()));
}

// The count is the only operand given here. What is copied, and where to, is joined afterwards by
// memlets.
PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::add_memcpy(Handle block_handle,
                                                                    const std::string& count,
                                                                    const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    symbolic::Expression bytes = parse_expression(count, edit().subject());
    return remember(checked(edit().add_library_node<stdlib::MemcpyNode>(block, debug_info, bytes),
                            edit().subject()));
}

// Joins an access node with a tasklet or library node, in either direction. Only the connector on
// the code node's side is used: src_conn when the code node is the source, dst_conn when it is the
// destination. The other name is ignored.
void PyStructuredVELKBuilder::add_memlet(Handle block_handle, Handle src_handle,
                                         const std::string& src_conn, Handle dst_handle,
                                         const std::string& dst_conn, const std::string& subset,
                                         const types::IType* type, const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    data_flow::DataFlowNode* src = node_at(src_handle, block);
    data_flow::DataFlowNode* dst = node_at(dst_handle, block);
    symbolic::Subset indices = parse_subset_text(subset, edit().subject());

    const Function& function = edit().subject();
    auto* src_access = dynamic_cast<data_flow::AccessNode*>(src);
    auto* dst_access = dynamic_cast<data_flow::AccessNode*>(dst);
    const types::IType* base_type = type;
    // A type given by the caller wins. Otherwise the source is asked before the destination: from
    // a tasklet into an access node on y, the source has no type to offer, so the type of y is
    // taken.
    if (base_type == nullptr) {
        // Tested ahead of the plain access node because a constant carries its own type, while an
        // access node's type is looked up in the function by container name.
        if (auto* constant = dynamic_cast<data_flow::ConstantNode*>(src)) {
            base_type = &constant->type();
        } else if (src_access != nullptr) {
            base_type = &function.type(src_access->data());
        } else if (dst_access != nullptr) {
            base_type = &function.type(dst_access->data());
        } else {
            // Reached only without a given type, for example between two tasklets. With a type,
            // the same pair gets past this point and is refused by the chain below.
            throw std::runtime_error(
                "Could not determine type for memlet (neither src nor dst is "
                "AccessNode/ConstantNode)");
        }
    }

    // Every branch below either sets this or throws, so it is not null at the final check.
    const data_flow::Memlet* memlet = nullptr;
    // A variable declared in an if stays in scope in the else branches, so the later tasklet and
    // library hide the earlier ones. In the first two branches they are the source, in the last
    // two the destination; the connector passed on changes with them.
    if (auto* tasklet = dynamic_cast<data_flow::Tasklet*>(src); tasklet && dst_access) {
        memlet = &edit().add_computational_memlet(block, *tasklet, src_conn, *dst_access, indices,
                                                  *base_type, debug_info);
    } else if (auto* library = dynamic_cast<data_flow::LibraryNode*>(src); library && dst_access) {
        memlet = &edit().add_computational_memlet(block, *library, src_conn, *dst_access, indices,
                                                  *base_type, debug_info);
    } else if (auto* tasklet = dynamic_cast<data_flow::Tasklet*>(dst); src_access && tasklet) {
        memlet = &edit().add_computational_memlet(block, *src_access, *tasklet, dst_conn, indices,
                                                  *base_type, debug_info);
    } else if (auto* library = dynamic_cast<data_flow::LibraryNode*>(dst);
               src_access && library) {
        memlet = &edit().add_computational_memlet(block, *src_access, *library, dst_conn, indices,
                                                  *base_type, debug_info);
    } else {
        throw std::runtime_error(
            "Unsupported memlet connection (must be Access<->Tasklet/LibraryNode)");
    }
    memlet->check_operands(function);
}

// Both ends are access nodes, so there are no connectors to name. The type falls back to the
// source only; the destination is never asked.
void PyStructuredVELKBuilder::add_reference_memlet(Handle block_handle, Handle src_handle,
                                                   Handle dst_handle, const std::string& subset,
                                                   const types::IType* type,
                                                   const DebugInfo& debug_info) {
    scf::Block& block = block_at(block_handle);
    auto* src = dynamic_cast<data_flow::AccessNode*>(node_at(src_handle, block));
    auto* dst = dynamic_cast<data_flow::AccessNode*>(node_at(dst_handle, block));
    // The casts give null for a tasklet or library node, so this one test covers both ends.
    if (src == nullptr || dst == nullptr) {
        throw std::runtime_error("Reference memlets must connect two access nodes");
    }
    symbolic::Subset indices = parse_subset_text(subset, edit().subject());
    const types::IType* base_type = type;
    if (base_type == nullptr) {
        if (auto* constant = dynamic_cast<data_flow::ConstantNode*>(src)) {
            base_type = &constant->type();
        } else {
            base_type = &edit().subject().type(src->data());
        }
    }
    edit().add_reference_memlet(block, *src, *dst, indices, *base_type, debug_info)
        .check_operands(edit().subject());
}

} // namespace velk::python
