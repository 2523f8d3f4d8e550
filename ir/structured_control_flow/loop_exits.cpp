/*
 * Walks the tree depth first from a sequence and throws at a Break or Continue it meets. It
 * descends through sequences and the cases of branches only; a loop matches neither test, so its
 * body is skipped and the exits there are accepted.
 */
#include "ir/structured_control_flow/loop_exits.h"

#include <string>

#include "ir/exceptions.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"

namespace velk::structured_control_flow {

namespace {

// Loops are not entered: everything below one is inside it.
void check_outside_loops(const ControlFlowNode& node) {
    // kind stays null for other nodes, and doubles as the word that opens the message.
    const char* kind = dynamic_cast<const Break*>(&node)      ? "Break"
                       : dynamic_cast<const Continue*>(&node) ? "Continue"
                                                              : nullptr;
    if (kind != nullptr) {
        throw InvalidVELKException(std::string(kind) + " " + std::to_string(node.element_id()) +
                                   " is not inside a loop");
    }
    if (const auto* sequence = dynamic_cast<const Sequence*>(&node)) {
        // Children are visited in order, and the throw ends the walk, so the earliest misplaced
        // node is the one reported.
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            check_outside_loops(sequence->at(i).first);
        }
    } else if (const auto* branches = dynamic_cast<const IfElse*>(&node)) {
        for (std::size_t i = 0; i < branches->size(); ++i) {
            check_outside_loops(branches->at(i).first);
        }
    }
}

} // namespace

void check_loop_exits(const Sequence& root) { check_outside_loops(root); }

} // namespace velk::structured_control_flow
