/*
 * Implements the graph node for a zeroed heap allocation, described by two symbolic expressions:
 * the number of elements and the size of each. Both carry their own lower bound, and every
 * operation that touches one must treat the other alike.
 */
#include "library_nodes/stdlib/calloc_node.h"

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

CallocNode::CallocNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       data_flow::DataFlowGraph& parent, symbolic::Expression num,
                       symbolic::Expression size)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Calloc, {"_ret"}, {},
                  true, data_flow::ImplementationType_NONE),
      num_(std::move(num)), size_(std::move(size)) {}

std::vector<library_nodes::ParameterBound> CallocNode::parameter_bounds() const {
    std::vector<library_nodes::ParameterBound> bounds;
    // The order of the list matters: refuse_failing throws at the first known failure, so with
    // both values negative the message is the one about the number of elements.
    add_non_negative(bounds, num_, "CallocNode: Number of elements must not be negative");
    add_non_negative(bounds, size_, "CallocNode: Size must not be negative");
    return bounds;
}

void CallocNode::validate(const Function& function) const {
    CodeNode::validate(function);
    library_nodes::refuse_failing(parameter_bounds());
}

void CallocNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // A symbol may occur in both expressions: replacing n by 2*m turns a count of n and a size of
    // 8*n into 2*m and 16*m.
    size_ = symbolic::subs(size_, old, new_);
    num_ = symbolic::subs(num_, old, new_);
}

std::unique_ptr<data_flow::DataFlowNode> CallocNode::clone(std::uint64_t element_id,
                                                           graph::Vertex vertex,
                                                           data_flow::DataFlowGraph& parent) const {
    // Both arguments have the same type, so swapping them would compile without complaint; the
    // constructor expects the count first.
    return std::make_unique<CallocNode>(element_id, debug_info(), vertex, parent, num_, size_);
}

std::vector<symbolic::Expression> CallocNode::integer_parameters() const {
    return {num_, size_};
}

} // namespace velk::stdlib
