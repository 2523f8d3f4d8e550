/*
 * Models a memmove call as a data flow node with one pointer in, one pointer out and a symbolic
 * byte count that validate() and the emitter both test through parameter_bounds().
 */
#include "library_nodes/stdlib/memmove_node.h"

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

MemmoveNode::MemmoveNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, data_flow::DataFlowGraph& parent,
                         symbolic::Expression count)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Memmove, {"_dst"},
                  {"_src"}, true, data_flow::ImplementationType_NONE),
      count_(std::move(count)) {}

std::vector<library_nodes::ParameterBound> MemmoveNode::parameter_bounds() const {
    std::vector<library_nodes::ParameterBound> bounds;
    add_non_negative(bounds, count_, "MemmoveNode: Count must not be negative");
    return bounds;
}

void MemmoveNode::validate(const Function& function) const {
    CodeNode::validate(function);
    // Refuses a count already known to be negative, such as -1; a symbolic count n is left to the
    // guard in the emitted code.
    library_nodes::refuse_failing(parameter_bounds());
}

void MemmoveNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // Other symbols stay: replacing n by 4 in n * m leaves 4 * m.
    count_ = symbolic::subs(count_, old, new_);
}

std::unique_ptr<data_flow::DataFlowNode>
MemmoveNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                   data_flow::DataFlowGraph& parent) const {
    return std::make_unique<MemmoveNode>(element_id, debug_info(), vertex, parent, count_);
}

std::vector<symbolic::Expression> MemmoveNode::integer_parameters() const {
    return {count_};
}

} // namespace velk::stdlib
