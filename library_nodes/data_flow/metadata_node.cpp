/*
 * Implements a graph node that carries a map of strings and takes no part in symbolic computation.
 * The map is fixed at construction and passed on when the node is cloned.
 */
#include "library_nodes/data_flow/metadata_node.h"

namespace velk::data_flow {

MetadataNode::MetadataNode(std::uint64_t element_id, const DebugInfo& debug_info,
                           graph::Vertex vertex, DataFlowGraph& parent,
                           const std::vector<std::string>& outputs,
                           const std::vector<std::string>& inputs,
                           std::unordered_map<std::string, std::string> metadata)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Metadata, outputs, inputs,
                  false, ImplementationType_NONE),
      metadata_(std::move(metadata)) {}

// The metadata is plain text, so a symbol's name inside a value stays as it was after a
// substitution.
void MetadataNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<DataFlowNode> MetadataNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  DataFlowGraph& parent) const {
    // The clone gets its own copy of the map.
    return std::make_unique<MetadataNode>(element_id, debug_info(), vertex, parent, outputs(),
                                          inputs(), metadata_);
}

symbolic::SymbolSet MetadataNode::symbols() const { return {}; }

} // namespace velk::data_flow
