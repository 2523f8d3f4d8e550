/*
 * Finds the elements of a sequence that run on every entry, by walking its children in order until
 * one may jump out. collect() gathers them and stops the walk of the outer sequences too by
 * returning false; leaves() answers the jump question by searching a child's whole subtree. For a
 * block, an if-else holding a Break and a second block, the result is the first block and its
 * transition.
 */
#include "analysis/unconditional_elements.h"

#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

// Jumps of the loops around node count when loop_jumps is set; inside a nested loop only a
// Return still leaves.
bool leaves(const scf::ControlFlowNode& node, bool loop_jumps) {
    if (dynamic_cast<const scf::Return*>(&node)) return true;
    if (dynamic_cast<const scf::Break*>(&node) || dynamic_cast<const scf::Continue*>(&node)) {
        return loop_jumps;
    }
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            if (leaves(sequence->at(i).first, loop_jumps)) return true;
        }
        return false;
    }
    if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            if (leaves(if_else->at(i).first, loop_jumps)) return true;
        }
        return false;
    }
    if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        // A Break or Continue below here belongs to this loop and does not leave the node asked
        // about.
        return leaves(while_loop->root(), false);
    }
    if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        return leaves(loop->root(), false);
    }
    return false;
}

// Adds what runs whenever sequence is entered; false when sequence may jump out, so that what
// follows it does not always run.
bool collect(const scf::Sequence& sequence, std::unordered_set<const Element*>& result) {
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const auto [child, transition] = sequence.at(i);
        if (const auto* nested = dynamic_cast<const scf::Sequence*>(&child)) {
            // A jump out of the nested sequence also skips the rest of this one, so the walk ends
            // at every level.
            if (!collect(*nested, result)) return false;
        } else {
            // If-else and while nodes are not inserted, nor is anything inside them.
            if (dynamic_cast<const scf::Block*>(&child) ||
                dynamic_cast<const scf::StructuredLoop*>(&child)) {
                result.insert(&child);
            }
            // Tested after the insertion, since the child has begun by the time it jumps.
            if (may_jump_out(child)) return false;
        }
        // Reached only if the child surely falls through to its transition.
        result.insert(&transition);
    }
    return true;
}

}  // namespace

bool may_jump_out(const scf::ControlFlowNode& node) { return leaves(node, true); }

std::unordered_set<const Element*> unconditional_elements(const scf::Sequence& sequence) {
    std::unordered_set<const Element*> result;
    collect(sequence, result);
    return result;
}

}  // namespace velk::analysis
