#include "passes/common_assignment_elimination.h"

#include <exception>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "passes/control_flow_walk.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;

namespace {

// The transition after the last child of a case; null for an empty case.
scf::Transition* last_transition(scf::Sequence& branch) {
    if (branch.size() == 0) return nullptr;
    return &branch.at(branch.size() - 1).second;
}

// Adds the assignments every case of if_else ends with to after; true when one was added.
bool hoist_common_assignments(scf::IfElse& if_else, scf::Transition& after) {
    std::vector<scf::Transition*> lasts;
    for (std::size_t k = 0; k < if_else.size(); ++k) {
        scf::Transition* last = last_transition(if_else.at(k).first);
        if (last == nullptr) return false;
        lasts.push_back(last);
    }
    if (lasts[0]->empty() || !if_else.is_proven_complete()) return false;

    bool applied = false;
    for (const auto& [symbol, value] : lasts[0]->assignments()) {
        if (after.assignments().contains(symbol)) continue;
        bool common = true;
        for (std::size_t k = 1; k < lasts.size() && common; ++k) {
            const auto& assignments = lasts[k]->assignments();
            auto it = assignments.find(symbol);
            common = it != assignments.end() && symbolic::eq(it->second, value);
        }
        // Evaluated again after the if-else, v must find the values it was computed from.
        for (const scf::Transition* last : lasts) {
            for (const auto& [assigned, unused] : last->assignments()) {
                if (symbolic::uses(value, assigned)) common = false;
            }
        }
        if (!common) continue;
        after.assignments().insert({symbol, value});
        applied = true;
    }
    return applied;
}

}  // namespace

bool CommonAssignmentElimination::run_pass(builder::StructuredVELKBuilder& builder,
                                           analysis::AnalysisManager&) {
    bool applied = false;
    walk_breadth_first(builder.subject().root(), [&](scf::ControlFlowNode& node) {
        auto* sequence = dynamic_cast<scf::Sequence*>(&node);
        if (sequence == nullptr) return;
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            auto* if_else = dynamic_cast<scf::IfElse*>(&child);
            if (if_else == nullptr || if_else->size() < 2) continue;
            applied |= hoist_common_assignments(*if_else, transition);
        }
    });
    return applied;
}

}  // namespace passes
}  // namespace velk
