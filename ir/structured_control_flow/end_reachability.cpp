#include "ir/structured_control_flow/end_reachability.h"

#include <exception>

#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/while.h"

namespace velk::structured_control_flow {

namespace {

// How running a node can end: at its end, or by a Break leaving it for the loop around it.
// A Continue starts the next iteration of that loop, which matters to neither.
struct Exits {
    bool end = false;
    bool breaks = false;
};

Exits exits(const ControlFlowNode& node) {
    if (dynamic_cast<const Return*>(&node) != nullptr ||
        dynamic_cast<const Continue*>(&node) != nullptr) {
        return {};
    }
    if (dynamic_cast<const Break*>(&node) != nullptr) return {false, true};
    if (const auto* sequence = dynamic_cast<const Sequence*>(&node)) {
        Exits result{true, false};
        for (std::size_t i = 0; i < sequence->size() && result.end; ++i) {
            const Exits child = exits(sequence->at(i).first);
            result.end = child.end;
            result.breaks = result.breaks || child.breaks;
        }
        return result;
    }
    if (const auto* branches = dynamic_cast<const IfElse*>(&node)) {
        Exits result;
        result.end = !branches->is_proven_complete();
        for (std::size_t i = 0; i < branches->size(); ++i) {
            const Exits branch = exits(branches->at(i).first);
            result.end = result.end || branch.end;
            result.breaks = result.breaks || branch.breaks;
        }
        return result;
    }
    // A while loop ends only by a break out of its body; the breaks of a body stay inside.
    if (const auto* loop = dynamic_cast<const While*>(&node)) {
        return {exits(loop->root()).breaks, false};
    }
    return {true, false};
}

} // namespace

bool can_reach_end(const ControlFlowNode& node) { return exits(node).end; }

} // namespace velk::structured_control_flow
