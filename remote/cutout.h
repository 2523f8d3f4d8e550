#pragma once

// Copies one control-flow node out of a function as a new, independent function (the form the
// remote tuning service works on). A node that is not a Sequence is first wrapped in a Sequence
// of its own at its place (with an empty transition), which stays in the function afterwards;
// the function computes the same as before.

#include <memory>

#include <nlohmann/json.hpp>

namespace velk {
class StructuredVELK;
namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}
namespace structured_control_flow {
class ControlFlowNode;
class Sequence;
}

namespace util {

// builder and analysis_manager must belong to the function holding node. Discards the cached
// analyses when it wraps the node.
std::unique_ptr<StructuredVELK> cutout(builder::StructuredVELKBuilder& builder,
                                       analysis::AnalysisManager& analysis_manager,
                                       structured_control_flow::ControlFlowNode& node);

// The document of the cut-out of region, a Sequence of builder's function; cutout reads it.
nlohmann::json cutout_document(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager,
                               structured_control_flow::Sequence& region);

// Wraps node, a child of a Sequence, in a Sequence of its own (unless it is one) and returns
// that; the caller discards the cached analyses. Finds the parent through the node's owner, so
// wrapping many nodes costs each its own.
structured_control_flow::Sequence& wrap(builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::ControlFlowNode& node);

}  // namespace util
}  // namespace velk
