#pragma once

namespace velk::structured_control_flow {

class ControlFlowNode;

// Whether running the node can reach its end (and so run what follows it) rather than
// leave by a Return, a Break or a Continue. Conservative: a counted loop may run no
// iteration, and the cases of an if reach its end unless their conditions provably cover
// every value.
bool can_reach_end(const ControlFlowNode& node);

} // namespace velk::structured_control_flow
