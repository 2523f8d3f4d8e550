#pragma once

#include <cstdint>

#include "ir/element.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

class IfElse;
class Sequence;
class StructuredLoop;
class While;

// A node of the structured control-flow tree. Nodes own their children; the builder finds
// the sequence around a node through owner_, a back link that only the owners set.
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

private:
    friend class IfElse;
    friend class Sequence;
    friend class StructuredLoop;
    friend class While;
    friend class builder::StructuredVELKBuilder;

    // The node that holds this one (its sequence, loop or if-else) while it holds it; null
    // for a root, a node taken out, or one a test placed in a list by hand.
    ControlFlowNode* owner_ = nullptr;
};

}  // namespace structured_control_flow
}  // namespace velk
