#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ir/structured_control_flow/control_flow_node.h"
#include "ir/structured_control_flow/sequence.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// A branch of guarded cases: the first case whose condition holds runs, and when none holds
// nothing runs. Condition i guards case i.
class IfElse : public ControlFlowNode {
public:
    IfElse(std::uint64_t element_id, const DebugInfo& debug_info);
    ~IfElse() override;

    std::size_t size() const { return cases_.size(); }

    // Case i and its condition; std::out_of_range when i is past either list.
    std::pair<const Sequence&, symbolic::Condition> at(std::size_t i) const;
    std::pair<Sequence&, symbolic::Condition> at(std::size_t i);

    // Whether the conditions together always hold, so that some case always runs.
    // Lets the error of the conjunctive normal form escape.
    bool is_complete() const;
    // The same, where a condition the normal form cannot take counts as not known to be complete.
    bool is_proven_complete() const;

    void validate(const Function& function) const override;
    // Holds its expressions to the rules of ir/integer_expressions.h, as validate() does; the
    // builder asks it of what it has just added.
    void check_operands(const Function& function) const;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    friend class builder::StructuredVELKBuilder;

    // Editing primitives for the builder; both keep case i next to condition i. remove_case
    // refuses an index past the end with std::out_of_range before changing anything.
    Sequence& add_case(std::unique_ptr<Sequence> branch, const symbolic::Condition& condition);
    void remove_case(std::size_t index);

    std::vector<std::unique_ptr<Sequence>> cases_;
    std::vector<symbolic::Condition> conditions_;
};

}  // namespace structured_control_flow
}  // namespace velk
