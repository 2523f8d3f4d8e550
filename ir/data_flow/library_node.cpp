#include "ir/data_flow/library_node.h"

namespace velk::data_flow {

LibraryNode::LibraryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, DataFlowGraph& parent, const LibraryNodeCode& code,
                         const std::vector<std::string>& outputs,
                         const std::vector<std::string>& inputs, bool side_effect,
                         const ImplementationType& implementation_type)
    : CodeNode(element_id, debug_info, vertex, parent, outputs, inputs),
      code_(code),
      side_effect_(side_effect),
      implementation_type_(implementation_type) {}

std::string LibraryNode::toStr() const { return code_.value(); }

symbolic::Expression LibraryNode::flop() const { return {}; }

bool LibraryNode::expand(builder::StructuredVELKBuilder&, analysis::AnalysisManager&) {
    return false;
}

} // namespace velk::data_flow
