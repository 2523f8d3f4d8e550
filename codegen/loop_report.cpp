/*
 * Tallies the loops, maps and library nodes of a function while the base visitor walks it. The
 * accept hooks share one ordered table and feed it through count, so the result is complete only
 * once the walk has ended.
 */
#include "codegen/loop_report.h"

#include "ir/data_flow/library_node.h"

namespace velk::codegen {

LoopReport::LoopReport(builder::StructuredVELKBuilder& builder,
                       analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager) {}

LoopReport::~LoopReport() { report_.clear(); }

// Every hook answers "no change", so the walk reaches every node.
bool LoopReport::accept(structured_control_flow::Block& node) {
    for (const auto* library_node : node.dataflow().library_nodes()) {
        count(library_node->code().value());
    }
    return false;
}

bool LoopReport::accept(structured_control_flow::For&) {
    count("FOR");
    return false;
}

bool LoopReport::accept(structured_control_flow::While&) {
    count("WHILE");
    return false;
}

bool LoopReport::accept(structured_control_flow::Map& node) {
    // A map as the first node met fixes the key order MAP, FOR, schedule type; one map and one for
    // loop give FOR 2.
    count("MAP");
    count("FOR");
    count(node.schedule_type().value());
    return false;
}

} // namespace velk::codegen
