#pragma once

#include <cstdint>
#include <memory>

#include "ir/structured_control_flow/control_flow_node.h"
#include "ir/structured_control_flow/sequence.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// A loop without a condition of its own: its body repeats until a break or a return
// leaves it.
class While : public ControlFlowNode {
public:
    // The body takes the next id and the same span; the builder skips that id.
    While(std::uint64_t element_id, const DebugInfo& debug_info);
    ~While() override;

    const Sequence& root() const { return *root_; }
    Sequence& root() { return *root_; }

    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    friend class builder::StructuredVELKBuilder;

    std::unique_ptr<Sequence> root_;
};

}  // namespace structured_control_flow
}  // namespace velk
