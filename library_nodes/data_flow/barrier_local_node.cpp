/*
 * Builds, copies and describes a barrier node that has no connectors and holds no symbolic
 * expression, so substitution and symbol collection have nothing to work on.
 */
#include "library_nodes/data_flow/barrier_local_node.h"

namespace velk::data_flow {

BarrierLocalNode::BarrierLocalNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                   graph::Vertex vertex, DataFlowGraph& parent)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_BarrierLocal, {}, {},
                  true, ImplementationType_NONE) {}

void BarrierLocalNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<DataFlowNode> BarrierLocalNode::clone(std::uint64_t element_id,
                                                      graph::Vertex vertex,
                                                      DataFlowGraph& parent) const {
    // The copy keeps the debug information but takes its id, vertex and graph from the caller,
    // which decides where it is placed.
    return std::make_unique<BarrierLocalNode>(element_id, debug_info(), vertex, parent);
}

symbolic::SymbolSet BarrierLocalNode::symbols() const { return {}; }

} // namespace velk::data_flow
