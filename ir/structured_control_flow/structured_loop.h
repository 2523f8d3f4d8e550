#pragma once

#include <cstdint>
#include <memory>

#include "ir/structured_control_flow/control_flow_node.h"
#include "ir/structured_control_flow/sequence.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// A counted loop: indvar starts at init; while condition holds, the body runs and indvar
// takes the value of update (the next value, such as i + 1, not a step). Made only as a
// For or a Map.
class StructuredLoop : public ControlFlowNode {
public:
    ~StructuredLoop() override;

    symbolic::Symbol indvar() const { return indvar_; }
    symbolic::Expression init() const { return init_; }
    symbolic::Expression update() const { return update_; }
    symbolic::Condition condition() const { return condition_; }

    // The body; editable through a constant loop as well.
    Sequence& root() const { return *root_; }

    void validate(const Function& function) const override;
    // Holds its expressions to the rules of ir/integer_expressions.h, as validate() does; the
    // builder asks it of what it has just added.
    void check_operands(const Function& function) const;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    // Note the order: update before condition. The body takes the next id and the same
    // span; the builder skips that id.
    StructuredLoop(std::uint64_t element_id, const DebugInfo& debug_info, symbolic::Symbol indvar,
                   symbolic::Expression init, symbolic::Expression update,
                   symbolic::Condition condition);

    friend class builder::StructuredVELKBuilder;

    symbolic::Symbol indvar_;
    symbolic::Expression init_;
    symbolic::Expression update_;
    symbolic::Condition condition_;
    std::unique_ptr<Sequence> root_;
};

}  // namespace structured_control_flow
}  // namespace velk
