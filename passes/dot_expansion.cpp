/*
 * Checks the function's DOT nodes up front, so a refusal there throws before anything changes,
 * then walks the blocks and has nodes expand themselves.
 */
#include "passes/dot_expansion.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "passes/expansion.h"

namespace velk {
namespace passes {

DotExpansion::DotExpansion(builder::StructuredVELKBuilder& builder,
                           analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

bool DotExpansion::visit() {
    validate_before_lowering(builder_.subject(), [](const data_flow::LibraryNode& node) {
        return node.code().value() == "DOT";
    });
    return NonStoppingStructuredVELKVisitor::visit();
}

bool DotExpansion::accept(structured_control_flow::Block& block) {
    for (data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
        if (node->code().value() != "DOT") continue;
        // Repeated because lowerings earlier in the walk may have changed the function since the
        // up-front check.
        node->validate(builder_.subject());
        // Stops at the first success, as the block and its graph may be gone by then; a node that
        // returns false passes the turn to the next.
        if (node->expand(builder_, analysis_manager_)) return true;
    }
    return false;
}

}  // namespace passes
}  // namespace velk
