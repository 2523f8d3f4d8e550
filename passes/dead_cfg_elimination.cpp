/*
 * Prunes the control-flow tree from the top down: the walk hands sequences to simplify_sequence
 * and if-elses to simplify_if_else, and both ask is_dead whether a node is empty. A parent is
 * simplified before its children, so a node that becomes empty during its own visit is still in
 * place when the run ends. Removing it takes another run, which the true result tells the caller
 * is worthwhile.
 */
#include "passes/dead_cfg_elimination.h"

#include <vector>

#include "builder/structured_velk_builder.h"
#include "passes/control_flow_walk.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;

namespace {

// Erases every assignment of a symbol to itself; true when there was one.
bool erase_self_assignments(scf::Transition& transition) {
    // The symbols are collected first because erasing from the map inside the loop over it would
    // invalidate the iterator.
    std::vector<symbolic::Symbol> selves;
    for (const auto& [symbol, value] : transition.assignments()) {
        if (symbolic::eq(symbol, value)) selves.push_back(symbol);
    }
    for (const symbolic::Symbol& symbol : selves) transition.assignments().erase(symbol);
    return !selves.empty();
}

bool simplify_sequence(builder::StructuredVELKBuilder& builder, scf::Sequence& sequence) {
    bool applied = false;
    std::size_t i = 0;
    while (i < sequence.size()) {
        auto [child, transition] = sequence.at(i);
        applied |= erase_self_assignments(transition);

        if (dynamic_cast<scf::Return*>(&child) != nullptr) {
            // Nothing after a return runs, its own transition included.
            if (!transition.empty()) {
                transition.assignments().clear();
                applied = true;
            }
            while (sequence.size() > i + 1) {
                builder.remove_child(sequence, i + 1);
                applied = true;
            }
            break;
        }
        // Child and transition form one entry, so removing the child would lose the assignments:
        // an empty block followed by i = i + 1 has to stay.
        if (!transition.empty()) {
            ++i;
            continue;
        }
        if (DeadCFGElimination::is_dead(child)) {
            builder.remove_child(sequence, i);
            applied = true;
            continue;
        }
        auto* if_else = dynamic_cast<scf::IfElse*>(&child);
        if (if_else != nullptr && if_else->size() > 0 && symbolic::is_true(if_else->at(0).second)) {
            // The children go in behind the if-else, which is then removed, so the first of them
            // lands at i and is examined next. With the if-else at 2 and three children, they sit
            // at 3 to 5 and then at 2 to 4.
            builder.move_children(if_else->at(0).first, sequence, i + 1);
            builder.remove_child(sequence, i);
            applied = true;
            continue;
        }
        ++i;
    }
    return applied;
}

bool simplify_if_else(builder::StructuredVELKBuilder& builder, scf::IfElse& if_else) {
    bool applied = false;
    for (std::size_t k = 0; k < if_else.size();) {
        if (symbolic::is_false(if_else.at(k).second)) {
            // The next case moves down to k, so k stays put.
            builder.remove_case(if_else, k, DebugInfo());
            applied = true;
        } else {
            ++k;
        }
    }
    // An empty last case changes nothing whether or not its condition holds.
    if (if_else.size() > 0 && DeadCFGElimination::is_dead(if_else.at(if_else.size() - 1).first)) {
        builder.remove_case(if_else, if_else.size() - 1, DebugInfo());
        applied = true;
    }
    // Of two complementary cases, an empty one can go: the other keeps its own condition.
    if (if_else.size() == 2 &&
        symbolic::eq(symbolic::Not(if_else.at(0).second), if_else.at(1).second)) {
        // Can still hold when the last of three cases was just dropped; of two cases, an empty
        // second one is already gone.
        if (DeadCFGElimination::is_dead(if_else.at(1).first)) {
            builder.remove_case(if_else, 1, DebugInfo());
            applied = true;
        } else if (DeadCFGElimination::is_dead(if_else.at(0).first)) {
            // Dropping an empty first case needs the complement. With x > 0 empty and x > -5 after
            // it, x = 3 runs nothing, but would run the second case if the first were removed.
            builder.remove_case(if_else, 0, DebugInfo());
            applied = true;
        }
    }
    return applied;
}

}  // namespace

// Looks at one level only: a sequence that holds a single empty block isn't dead until that block
// has been removed.
bool DeadCFGElimination::is_dead(const scf::ControlFlowNode& node) {
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        return block->dataflow().nodes().empty();
    }
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        return sequence->size() == 0;
    }
    if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        return if_else->size() == 0;
    }
    if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        return while_loop->root().size() == 0;
    }
    return false;
}

bool DeadCFGElimination::run_pass(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager&) {
    scf::Sequence& root = builder.subject().root();
    if (root.size() == 0) return false;
    bool applied = false;
    walk_breadth_first(root, [&](scf::ControlFlowNode& node) {
        if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
            applied |= simplify_sequence(builder, *sequence);
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
            applied |= simplify_if_else(builder, *if_else);
        }
    });
    return applied;
}

}  // namespace passes
}  // namespace velk
