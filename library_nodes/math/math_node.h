#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/data_flow/library_node.h"

namespace velk::math {

// The base of every library node that stands for a mathematical operation (BLAS, C math and
// tensor nodes). Math nodes never have a side effect, so passes may move and remove them like
// tasklets. Each kind lowers itself through `expand`: it either rewrites the function so that
// other elements compute its effect and takes itself out (true), or leaves the function
// exactly as it was (false). The expansion passes call it for nodes without an
// implementation type.
class MathNode : public data_flow::LibraryNode {
public:
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override = 0;

protected:
    MathNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
             const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
             const data_flow::ImplementationType& implementation_type);
};

} // namespace velk::math
