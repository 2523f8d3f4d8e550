#pragma once

// Which parts of a sequence run every time the sequence is entered: the blocks, the transitions
// and the loop headers reached through nested sequences only, up to the first child that may
// leave the sequence early. Facts drawn from one access (an array extent that bounds a loop
// variable, a branch write that kills an earlier definition) hold only for those parts: an
// access inside an if-else branch, a while body or a nested loop, or after a possible break,
// may not run (assumptions_analysis_test "ExtentsOnlyFromAccessesOnEveryIteration").

#include <unordered_set>

namespace velk {

class Element;

namespace structured_control_flow {
class ControlFlowNode;
class Sequence;
}  // namespace structured_control_flow

namespace analysis {

// Whether control may leave node other than by falling through to what follows it: a Return
// anywhere inside, or a Break or Continue that no loop inside node encloses.
bool may_jump_out(const structured_control_flow::ControlFlowNode& node);

// The Blocks and Transitions of sequence (and of the sequences nested in it) that run whenever
// sequence is entered, and the For and Map nodes among its children whose init then runs. The
// child that may jump out is itself included (its start runs), but neither its transition nor
// anything after it.
std::unordered_set<const Element*> unconditional_elements(
    const structured_control_flow::Sequence& sequence);

}  // namespace analysis
}  // namespace velk
