#include "passes/expansion.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"

namespace velk {
namespace passes {

Expansion::Expansion(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager) {}

bool Expansion::accept(structured_control_flow::Block& block) {
    // A snapshot of the set: once a node has lowered itself the graph is not looked at again.
    for (data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
        if (!(node->implementation_type() == data_flow::ImplementationType_NONE)) continue;
        if (node->expand(builder_, analysis_manager_)) return true;
    }
    return false;
}

}  // namespace passes
}  // namespace velk
