/*
 * Merges directly nested sequences into the sequence that holds them, for every sequence the
 * breadth-first walk reaches, and reports whether any was merged.
 */
#include "passes/sequence_fusion.h"

#include "builder/structured_velk_builder.h"
#include "passes/control_flow_walk.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;

bool SequenceFusion::run_pass(builder::StructuredVELKBuilder& builder,
                              analysis::AnalysisManager&) {
    bool applied = false;
    walk_breadth_first(builder.subject().root(), [&](scf::ControlFlowNode& node) {
        auto* sequence = dynamic_cast<scf::Sequence*>(&node);
        if (sequence == nullptr) return;
        std::size_t i = 0;
        while (i < sequence->size()) {
            auto [child, transition] = sequence->at(i);
            auto* nested = dynamic_cast<scf::Sequence*>(&child);
            if (nested == nullptr || !transition.empty()) {
                ++i;
                continue;
            }
            // The first moved child lands at i and may itself be a nested sequence.
            if (nested->size() > 0) builder.move_children(*nested, *sequence, i + 1);
            // With [a, [b, c], d] and i = 1 the move gives [a, [], b, c, d] and this removal [a,
            // b, c, d]. i stays at 1, so b is examined next.
            builder.remove_child(*sequence, i);
            applied = true;
        }
    });
    return applied;
}

}  // namespace passes
}  // namespace velk
