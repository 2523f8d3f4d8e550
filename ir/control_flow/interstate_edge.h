#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ir/element.h"
#include "ir/graph/graph.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace builder {
class VELKBuilder;
}

namespace control_flow {

class State;

// Symbol to new value; keys match by symbol equality.
using Assignments = std::unordered_map<symbolic::Symbol, symbolic::Expression,
                                       symcore::RCPBasicHash, symcore::RCPBasicKeyEq>;

// An edge of a state machine: taken when its condition holds, it performs its assignments
// on the way from src to dst.
class InterstateEdge : public Element {
public:
    InterstateEdge(std::uint64_t element_id, const DebugInfo& debug_info, const graph::Edge& edge,
                   const State& src, const State& dst, const symbolic::Condition& condition,
                   const Assignments& assignments);
    InterstateEdge(const InterstateEdge&) = delete;
    InterstateEdge& operator=(const InterstateEdge&) = delete;

    graph::Edge edge() const { return edge_; }
    const State& src() const { return *src_; }
    const State& dst() const { return *dst_; }
    const symbolic::Condition& condition() const { return condition_; }
    const Assignments& assignments() const { return assignments_; }

    bool is_unconditional() const;

    // Assigned symbols must be integer scalars; symbols read by an assignment must be integer
    // scalars or pointers; the condition must be a boolean over scalars and pointers.
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    // The loop builder seeds the entry edge's assignment without the edge tests.
    friend class builder::VELKBuilder;

    graph::Edge edge_;
    const State* src_;
    const State* dst_;
    symbolic::Condition condition_;
    Assignments assignments_;
};

// The assignments in the symbols' own order: hash order depends on how a map was filled, and
// printed text and reported faults should not.
std::vector<const Assignments::value_type*> sorted_assignments(const Assignments& assignments);

}  // namespace control_flow
}  // namespace velk
