#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "ir/gap_vector.h"
#include "ir/structured_control_flow/control_flow_node.h"
#include "ir/structured_control_flow/transition.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// An ordered list of children, each followed by its own transition. Only the builder edits
// the two lists, and it keeps them the same length.
class Sequence : public ControlFlowNode {
public:
    Sequence(std::uint64_t element_id, const DebugInfo& debug_info);
    ~Sequence() override;

    std::size_t size() const { return children_.size(); }

    // Child i and the transition after it; std::out_of_range when i is past either list.
    std::pair<const ControlFlowNode&, const Transition&> at(std::size_t i) const;
    std::pair<ControlFlowNode&, Transition&> at(std::size_t i);

    // Position of that very object, or -1. Looks near the last edit first.
    int index(const ControlFlowNode& child) const;
    int index(const Transition& transition) const;

    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    friend class builder::StructuredVELKBuilder;

    // Editing primitives for the builder. Each keeps child i next to transition i, makes
    // this sequence the parent of the transitions it receives, and refuses an index or
    // position past the end with std::out_of_range before changing anything.
    ControlFlowNode& insert_child(std::size_t position, std::unique_ptr<ControlFlowNode> child,
                                  std::unique_ptr<Transition> transition);
    std::pair<std::unique_ptr<ControlFlowNode>, std::unique_ptr<Transition>> take_child(
        std::size_t index);
    void remove_child(std::size_t index);

    // Gap vectors: passes edit long sequences child after child as they walk them.
    GapVector<std::unique_ptr<ControlFlowNode>> children_;
    GapVector<std::unique_ptr<Transition>> transitions_;
};

}  // namespace structured_control_flow
}  // namespace velk
