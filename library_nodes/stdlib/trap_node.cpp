/*
 * Models a trap as a data flow node without connectors or expressions, so that a copy differs from
 * its source just in id, vertex and graph.
 */
#include "library_nodes/stdlib/trap_node.h"

namespace velk::stdlib {

TrapNode::TrapNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   data_flow::DataFlowGraph& parent)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Trap, {}, {}, true,
                  data_flow::ImplementationType_NONE) {}

// There is no expression in which a symbol could be replaced.
void TrapNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<data_flow::DataFlowNode> TrapNode::clone(std::uint64_t element_id,
                                                         graph::Vertex vertex,
                                                         data_flow::DataFlowGraph& parent) const {
    return std::make_unique<TrapNode>(element_id, debug_info(), vertex, parent);
}

// Empty for the same reason.
symbolic::SymbolSet TrapNode::symbols() const { return {}; }

} // namespace velk::stdlib
