#include "passes/expansion.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"

namespace velk {
namespace passes {

Expansion::Expansion(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager), views_(builder.subject()) {}

bool Expansion::accept(structured_control_flow::Block& block) {
    // A snapshot of the set: once a node has lowered itself the graph is not looked at again.
    for (data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
        if (!(node->implementation_type() == data_flow::ImplementationType_NONE)) continue;
        // Loops would no longer show what validate() refuses (an output overlapping an input
        // the node reads after writing, ...): the node's own refusal stops the expansion.
        node->validate(builder_.subject());
        if (node->expand(builder_, analysis_manager_)) return true;
    }
    return false;
}

}  // namespace passes
}  // namespace velk
