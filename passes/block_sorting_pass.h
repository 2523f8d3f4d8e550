#pragma once

// Orders neighbouring blocks of every sequence: allocations, memsets, host-to-device copies
// and reference blocks climb, frees and device-to-host copies sink, past blocks that share no
// container with them, also through a pointer defined from one ("AliasedUseKeepsTheOrder"),
// never across an assigning transition or a call with side effects. Each exchange is decided
// from per-block footprints computed once per run, not from a rebuilt def-use graph
// ("SortingKeepsTheCachedAnalyses").

#include <cstdint>
#include <string>
#include <utility>

#include "passes/pass.h"

namespace velk {
namespace data_flow {
class LibraryNode;
}
namespace structured_control_flow {
class Block;
class Sequence;
}  // namespace structured_control_flow

namespace passes {

class BlockFootprints;

class BlockSortingPass : public Pass {
public:
    BlockSortingPass();
    ~BlockSortingPass() override;

    std::string name() const override { return "BlockSorting"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    virtual bool is_libnode_side_effect_white_listed(data_flow::LibraryNode* library_node);
    virtual bool can_be_bubbled_up(structured_control_flow::Block& block);
    virtual bool can_be_bubbled_down(structured_control_flow::Block& block);
    // Priority (higher goes first upwards, last downwards) and the key that orders blocks of
    // equal priority.
    virtual std::pair<std::int32_t, std::string> get_prio_and_order(
        structured_control_flow::Block* block);

    // Sorts the sequence and everything nested in it; true when a block moved.
    bool sort(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
              structured_control_flow::Sequence& sequence);
    // Exchanges child i + 1 with child i (it climbs) when the rules allow.
    bool bubble_up(builder::StructuredVELKBuilder& builder,
                   analysis::AnalysisManager& analysis_manager,
                   structured_control_flow::Sequence& sequence, std::int64_t i);
    // Exchanges child i - 1 with child i (it sinks) when the rules allow.
    bool bubble_down(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager,
                     structured_control_flow::Sequence& sequence, std::int64_t i);

    // Two access nodes joined by one reference or dereference memlet.
    bool is_reference_block(structured_control_flow::Block& block);
    // One library node, and exactly its connectors' memlets.
    bool is_libnode_block(structured_control_flow::Block& block);

private:
    // Whether the candidate may pass the neighbour: both blocks with empty transitions, no
    // barrier in the neighbour, no shared memory or symbol, and the order rules.
    bool may_pass(builder::StructuredVELKBuilder& builder, structured_control_flow::Sequence& sequence,
                  std::size_t candidate, std::size_t neighbour, bool upwards);

    // The footprints of the current run; made on first use and dropped when the run ends.
    BlockFootprints* footprints_ = nullptr;
};

}  // namespace passes
}  // namespace velk
