/*
 * Passes the construction of math nodes on to LibraryNode, fixing the side-effect argument to
 * false so that a derived kind has no way to set it through this constructor.
 */
#include "library_nodes/math/math_node.h"

namespace velk::math {

MathNode::MathNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
                   const std::vector<std::string>& outputs,
                   const std::vector<std::string>& inputs,
                   const data_flow::ImplementationType& implementation_type)
    : LibraryNode(element_id, debug_info, vertex, parent, code, outputs, inputs, false,
                  implementation_type) {}

} // namespace velk::math
