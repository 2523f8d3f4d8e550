/*
 * A leaf of the control-flow tree that holds no expressions or children, so validation has nothing
 * to check and replacement nothing to change.
 */
#pragma once

#include <cstdint>

#include "ir/structured_control_flow/control_flow_node.h"

namespace velk {
namespace structured_control_flow {

// Leaves the innermost enclosing loop.
class Break : public ControlFlowNode {
public:
    Break(std::uint64_t element_id, const DebugInfo& debug_info)
        : ControlFlowNode(element_id, debug_info) {}

    void validate(const Function&) const override {}
    void replace(symbolic::Expression, symbolic::Expression) override {}
};

}  // namespace structured_control_flow
}  // namespace velk
