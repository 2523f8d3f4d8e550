#pragma once

namespace velk::structured_control_flow {

class Sequence;

// A Break or Continue leaves or restarts the innermost loop around it; generated code spells
// them as C's break and continue, which compilers refuse outside a loop. Throws
// InvalidVELKException "Break <id> is not inside a loop" (or "Continue <id> ...") for the
// first such node below root in the tree's order.
// Tests: tests/ir/structured_control_flow/structured_velk_test.cpp.
void check_loop_exits(const Sequence& root);

} // namespace velk::structured_control_flow
