#pragma once

#include <cstdint>

#include "ir/assignments.h"
#include "ir/element.h"
#include "ir/graph/edge_place.h"
#include "ir/graph/graph.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace builder {
class VELKBuilder;
}

namespace control_flow {

class State;

using ::velk::Assignments;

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
    // Filled in by the builder once the machine holds the edge, so that removing it needs no
    // search through the edge lists of its ends.
    graph::EdgePlace place_{};
    const State* src_;
    const State* dst_;
    symbolic::Condition condition_;
    Assignments assignments_;
};

}  // namespace control_flow
}  // namespace velk
