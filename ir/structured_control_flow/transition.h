#pragma once

#include <cstddef>
#include <cstdint>

#include "ir/assignments.h"
#include "ir/element.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

class Sequence;

using ::velk::Assignments;

// The symbol updates that run after one child of a sequence. Not a control-flow node: it
// belongs to the sequence, next to the child it follows.
class Transition : public Element {
public:
    Transition(std::uint64_t element_id, const DebugInfo& debug_info, Sequence& parent);
    Transition(std::uint64_t element_id, const DebugInfo& debug_info, Sequence& parent,
               const Assignments& assignments);
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    const Assignments& assignments() const { return assignments_; }
    Assignments& assignments() { return assignments_; }

    const Sequence& parent() const { return *parent_; }
    Sequence& parent() { return *parent_; }

    bool empty() const { return assignments_.empty(); }
    std::size_t size() const { return assignments_.size(); }

    // Every assigned symbol and every symbol read on a right side must be an integer
    // container (pointers are also readable).
    void validate(const Function& function) const override;
    // Holds its expressions to the rules of ir/integer_expressions.h, as validate() does; the
    // builder asks it of what it has just added.
    void check_operands(const Function& function) const;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    // Moving a child to another sequence re-points its transition.
    friend class builder::StructuredVELKBuilder;
    friend class Sequence;

    Sequence* parent_;
    Assignments assignments_;
};

}  // namespace structured_control_flow
}  // namespace velk
