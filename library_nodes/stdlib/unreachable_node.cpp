/*
 * Models a point that control never reaches as a data flow node without connectors or expressions.
 */
#include "library_nodes/stdlib/unreachable_node.h"

namespace velk::stdlib {

UnreachableNode::UnreachableNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                 graph::Vertex vertex, data_flow::DataFlowGraph& parent)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Unreachable, {}, {}, true,
                  data_flow::ImplementationType_NONE) {}

// Nothing to substitute, as the node holds no expression.
void UnreachableNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<data_flow::DataFlowNode>
UnreachableNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                       data_flow::DataFlowGraph& parent) const {
    // Debug info is the one thing carried over from the source node.
    return std::make_unique<UnreachableNode>(element_id, debug_info(), vertex, parent);
}

symbolic::SymbolSet UnreachableNode::symbols() const { return {}; }

} // namespace velk::stdlib
