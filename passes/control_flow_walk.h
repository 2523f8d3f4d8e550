#pragma once

#include <functional>

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
class Sequence;
}  // namespace structured_control_flow

namespace passes {

// The first-in, first-out walk of the control-flow tree that the passes editing the tree
// share. handle(node) sees every node before the node's children are queued: a sequence's
// children, an if-else's cases, a loop's body. So a handler may rewrite a sequence's children
// or drop an if-else's cases, and the walk goes on with what is left; it must not remove the
// node it was handed, which only the enclosing sequence's own visit may do.
void walk_breadth_first(
    structured_control_flow::Sequence& root,
    const std::function<void(structured_control_flow::ControlFlowNode&)>& handle);

}  // namespace passes
}  // namespace velk
