/*
 * Models a memset call as a data flow node that has a pointer output but no inputs, because the
 * fill value and the byte count are symbolic expressions held by the node itself.
 */
#include "library_nodes/stdlib/memset_node.h"

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

MemsetNode::MemsetNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       data_flow::DataFlowGraph& parent, symbolic::Expression value,
                       symbolic::Expression num)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Memset, {"_ptr"}, {},
                  true, data_flow::ImplementationType_NONE),
      value_(std::move(value)), num_(std::move(num)) {}

std::vector<library_nodes::ParameterBound> MemsetNode::parameter_bounds() const {
    std::vector<library_nodes::ParameterBound> bounds;
    // Only the count is bounded. A negative value is allowed, as memset converts it to an unsigned
    // char: -1 fills with 255.
    add_non_negative(bounds, num_, "MemsetNode: Count must not be negative");
    return bounds;
}

void MemsetNode::validate(const Function& function) const {
    CodeNode::validate(function);
    library_nodes::refuse_failing(parameter_bounds());
}

void MemsetNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // Both expressions may use the same symbol, so both are rewritten; missing one would leave the
    // old symbol in the node.
    value_ = symbolic::subs(value_, old, new_);
    num_ = symbolic::subs(num_, old, new_);
}

std::unique_ptr<data_flow::DataFlowNode> MemsetNode::clone(std::uint64_t element_id,
                                                           graph::Vertex vertex,
                                                           data_flow::DataFlowGraph& parent) const {
    return std::make_unique<MemsetNode>(element_id, debug_info(), vertex, parent, value_, num_);
}

std::vector<symbolic::Expression> MemsetNode::integer_parameters() const {
    // Value first, then count, as in the constructor.
    return {value_, num_};
}

} // namespace velk::stdlib
