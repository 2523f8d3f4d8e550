/*
 * Models a memcpy call as a data flow node whose pointers go through connectors and whose length
 * is a symbolic expression, limited by parameter_bounds() and checked in validate().
 */
#include "library_nodes/stdlib/memcpy_node.h"

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

MemcpyNode::MemcpyNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       data_flow::DataFlowGraph& parent, symbolic::Expression count)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Memcpy, {"_dst"},
                  {"_src"}, true, data_flow::ImplementationType_NONE),
      count_(std::move(count)) {}

std::vector<library_nodes::ParameterBound> MemcpyNode::parameter_bounds() const {
    std::vector<library_nodes::ParameterBound> bounds;
    add_non_negative(bounds, count_, "MemcpyNode: Count must not be negative");
    return bounds;
}

void MemcpyNode::validate(const Function& function) const {
    // The general node checks run first; then a count known to be negative, such as -8, is
    // refused, while a count n passes because its value is not known yet.
    CodeNode::validate(function);
    library_nodes::refuse_failing(parameter_bounds());
}

void MemcpyNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // With count 8 * n, replacing n by m leaves 8 * m.
    count_ = symbolic::subs(count_, old, new_);
}

std::unique_ptr<data_flow::DataFlowNode> MemcpyNode::clone(std::uint64_t element_id,
                                                           graph::Vertex vertex,
                                                           data_flow::DataFlowGraph& parent) const {
    return std::make_unique<MemcpyNode>(element_id, debug_info(), vertex, parent, count_);
}

std::vector<symbolic::Expression> MemcpyNode::integer_parameters() const {
    return {count_};
}

} // namespace velk::stdlib
