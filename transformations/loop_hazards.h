#pragma once

// What makes reordering or splitting the iterations of a loop change what the function
// computes, beyond data dependences: jumps that end an iteration or the loop early (a Break in
// a tiled loop would leave only the tile), a header that re-reads what the body changes, and an
// induction variable whose final value is read after the loop (a rewritten loop leaves it at
// another value, or unset when no iteration runs). Each loop transformation refuses the ones
// that matter to it (tests/transformations/loop_hazards_test.cpp; a value a pointer may read
// counts as read after: "ValuesAPointerMayReachCountAsReadAfter").

#include <string>

namespace velk {
namespace analysis {
class AnalysisManager;
class Users;
}  // namespace analysis
namespace structured_control_flow {
class ControlFlowNode;
class StructuredLoop;
}  // namespace structured_control_flow

namespace transformations {

// The jumps inside a node that leave it, as seen from the loop whose body holds it.
struct Jumps {
    bool breaks = false;          // a Break that no loop inside the node encloses
    bool continues = false;       // a Continue that no loop inside the node encloses
    bool returns = false;         // a Return outside the loops inside the node
    bool nested_returns = false;  // a Return inside a loop inside the node

    bool any_return() const { return returns || nested_returns; }
};
Jumps jumps_in(const structured_control_flow::ControlFlowNode& node);

// Whether the loop's init, condition or update reads a container (or symbol) that region
// writes or moves.
bool header_reads_changes_of(const structured_control_flow::StructuredLoop& loop,
                             const structured_control_flow::ControlFlowNode& region,
                             analysis::Users& users);

// Whether the region uses the container, or one that may share storage with it (a pointer set
// to point into it): a dependence table names only one side of a pair through a pointer.
bool uses_storage_of(const structured_control_flow::ControlFlowNode& region,
                     const std::string& container, analysis::AnalysisManager& analysis_manager);

// Whether a value the loop gives its induction variable (its init or update) can be read
// outside the loop: after it, or by an enclosing loop's next iteration; always when a pointer
// may point to it.
bool induction_variable_read_after(structured_control_flow::StructuredLoop& loop,
                                   analysis::AnalysisManager& analysis_manager);

// Whether a value written into the container inside the region (a loop with its header, or a
// body) can be read outside it: after it, by an enclosing loop's next iteration, or returned;
// always when a pointer may point into it.
bool written_value_read_after(const structured_control_flow::ControlFlowNode& region,
                              const std::string& container,
                              analysis::AnalysisManager& analysis_manager);

}  // namespace transformations
}  // namespace velk
