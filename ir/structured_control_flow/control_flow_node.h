#pragma once

#include <cstdint>

#include "ir/element.h"

namespace velk {
namespace structured_control_flow {

// A node of the structured control-flow tree. Nodes know their children but not their
// parent: whoever needs the enclosing sequence searches for it from the root.
class ControlFlowNode : public Element {
public:
    ControlFlowNode(const ControlFlowNode&) = delete;
    ControlFlowNode& operator=(const ControlFlowNode&) = delete;
    ~ControlFlowNode() override = default;

    void validate(const Function& function) const override = 0;
    void replace(symbolic::Expression old, symbolic::Expression new_) override = 0;

protected:
    ControlFlowNode(std::uint64_t element_id, const DebugInfo& debug_info)
        : Element(element_id, debug_info) {}
};

}  // namespace structured_control_flow
}  // namespace velk
