/*
 * Implements the graph node that releases a heap block; it holds no expressions of its own, so the
 * symbolic operations have nothing to work on.
 */
#include "library_nodes/stdlib/free_node.h"

namespace velk::stdlib {

FreeNode::FreeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   data_flow::DataFlowGraph& parent)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Free, {"_ptr"}, {"_ptr"},
                  true, data_flow::ImplementationType_NONE) {}

// Empty because the pointer arrives through the connector, not through a symbolic parameter that a
// substitution could reach.
void FreeNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<data_flow::DataFlowNode> FreeNode::clone(std::uint64_t element_id,
                                                         graph::Vertex vertex,
                                                         data_flow::DataFlowGraph& parent) const {
    return std::make_unique<FreeNode>(element_id, debug_info(), vertex, parent);
}

symbolic::SymbolSet FreeNode::symbols() const { return {}; }

} // namespace velk::stdlib
