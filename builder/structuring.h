#pragma once

#include <exception>
#include <set>

#include "ir/velk.h"

namespace velk {
namespace builder {

// A state machine whose control flow has no structured form that computes the same thing.
// The structured builder's constructor from a VELK throws it.
class UnstructuredControlFlowException : public std::exception {
public:
    const char* what() const noexcept override { return "Unstructured control flow detected"; }
};

// Orders the elements of one function by id, so that every walk over a set of states or
// edges is the same in every run.
struct ElementIdLess {
    bool operator()(const Element* a, const Element* b) const {
        return a->element_id() < b->element_id();
    }
};

using StateSet = std::set<const control_flow::State*, ElementIdLess>;
using InterstateEdgeSet = std::set<const control_flow::InterstateEdge*, ElementIdLess>;

// True when a is b or lies on b's chain of immediate post-dominators. A state of the chain
// without an entry in the map throws std::out_of_range.
bool post_dominates(const control_flow::State* a, const control_flow::State* b,
                    const VELK::StateMap& post_dominators);

// The states of the loop closed by the back edge latch -> header: the natural loop, grown by
// the states the header dominates that are not among the loop's first exits.
StateSet determine_loop_nodes(const VELK& velk, const control_flow::State& latch,
                              const control_flow::State& header);

}  // namespace builder
}  // namespace velk
