#pragma once

// Merges adjacent blocks of a sequence into one whose data flow runs the first graph's work and
// then the second's. Every access the second makes to what the first wrote, and every write it
// makes to what the first used, must hang on the first graph's last access of that container;
// writes through pointers that may alias are never reordered (block_fusion_test:
// "WriteAfterReadNeedsTheMergedNode", "AliasedWriteAndReadStayApart").

#include <memory>
#include <string>
#include <unordered_set>

#include "ir/assignments.h"
#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace data_flow {
class DataFlowGraph;
}

namespace passes {

class BlockFusion : public visitor::NonStoppingStructuredVELKVisitor {
public:
    BlockFusion(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager);
    ~BlockFusion() override;

    // Fuses each block with its right neighbour while it can; the grown block is tried against
    // its new neighbour at once.
    bool accept(structured_control_flow::Sequence& sequence) override;

    // second_assignments is not consulted: it runs after both graphs either way.
    bool can_be_applied(data_flow::DataFlowGraph& first, Assignments& first_assignments,
                        data_flow::DataFlowGraph& second, Assignments& second_assignments);
    // Copies the second graph into the first block, reading what the second reads of the
    // first's containers from the first's last access of each, and hands the second
    // transition's assignments to the first. The second block stays; the caller removes it.
    void apply(structured_control_flow::Block& first, Assignments& first_assignments,
               structured_control_flow::Block& second, Assignments& second_assignments);

private:
    // What fusion needs to know of one graph; kept up to date while the graph grows, so that a
    // run of fusions costs what the blocks hold rather than the grown block's size each time.
    struct Summary;

    std::unique_ptr<Summary> summarize(data_flow::DataFlowGraph& graph) const;
    bool fusable(Summary& first, const Assignments& first_assignments, Summary& second) const;
    void fuse(Summary& first, structured_control_flow::Block& first_block,
              Assignments& first_assignments, Summary& second,
              structured_control_flow::Block& second_block,
              const Assignments& second_assignments);

    // Containers whose memory a pointer may reach: those whose address or value is taken
    // through a reference or dereference, and pointers set that way.
    std::unordered_set<std::string> aliased_;
};

template <>
inline std::string VisitorPass<BlockFusion>::name() const {
    return "BlockFusion";
}

}  // namespace passes
}  // namespace velk
