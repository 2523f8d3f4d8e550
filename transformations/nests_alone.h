#pragma once

// Copies of top-level nests, each alone in the root of a copy of its function, on which the
// tests of the nest's loops (for-to-map, splitting, tiling, a loop variable or scalar read
// after) answer as on the whole function at the cost of the nest. What those tests read of the
// rest of the function is put around the nest as assignments x = x: before it, a use elsewhere
// keeps a temporary from being the nest's own and a write elsewhere keeps a scalar argument
// from being a parameter; after it, a read of each scalar whose value the nest leaves is read
// later (of an array they ask only whether it is the nest's own). Without views or moved
// pointers, and with no Return inside the nest or before it, a nest's dependence tables,
// dominance and assumptions follow from the nest and the parameters, and a value written in it
// reaches what follows only through its end. nests_alone_test compares the answers for every
// loop of random programs ("TestsOfEveryLoopAnswerAsOnTheWholeFunction").
//
// What is put around a nest is read before any of the nests changes, and holds while the
// nests are changed in root order, each only after those before it, by edits that only add
// containers of their own and keep the uses of every other container in the nest.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ir/structured_control_flow/transition.h"

namespace velk {

class StructuredVELK;

namespace analysis {
class AnalysisManager;
}
namespace structured_control_flow {
class ControlFlowNode;
}

namespace transformations {

class NestsAlone {
public:
    // Reads what each nest, a child of the function's root, reads of the rest. Nests not in
    // root order, or a function the analyses cannot follow, give none.
    NestsAlone(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
               const std::vector<structured_control_flow::ControlFlowNode*>& nests);

    // Whether the nest with this element id may be tried alone.
    bool holds(std::uint64_t nest_id) const { return around_.contains(nest_id); }

    // The function with only the nest and its transition in its root, and what the nest
    // reads of the rest around them; ids as in the function. Only the containers the nest, its
    // transition and the function's signature name when those are all the tests read (a copy
    // that gets no containers of its own).
    std::unique_ptr<StructuredVELK> copy(const StructuredVELK& function,
                                         const structured_control_flow::ControlFlowNode& nest,
                                         bool only_named = false) const;

private:
    void read(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
              const std::vector<structured_control_flow::ControlFlowNode*>& nests);

    struct Around {
        structured_control_flow::Assignments before;
        structured_control_flow::Assignments after;
        std::unordered_set<std::string> named;
    };
    std::unordered_map<std::uint64_t, Around> around_;
};

}  // namespace transformations
}  // namespace velk
