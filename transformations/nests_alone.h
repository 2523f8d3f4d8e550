#pragma once

// Copies of loop nests, each alone in the root of a copy of its function, on which the tests of
// the nest's loops (for-to-map, splitting, tiling, a loop variable or scalar read after) answer
// as on the whole function at the cost of the nest. A nest is a child of a sequence that no
// While encloses; inside counted loops (a time loop) it names nothing their headers name, which
// its copy has no part of. What those tests read of the rest of the function is put around
// the nest as assignments x = x (blocks for floating-point scalars, x(0) = x(0)
// for arrays): before it, a use elsewhere keeps a temporary from being the nest's own and a
// write elsewhere keeps a scalar argument from being a parameter; after it, a read of each
// scalar whose value the nest leaves is read later (of an array they ask only whether it is the
// nest's own). With no Return inside the nest or before it, no view or moved pointer among the
// containers the nest uses, and none of them sharing storage with another container
// (analysis/alias_analysis.h), a nest's dependence tables, dominance and
// assumptions follow from the nest and the parameters, and a value written in it reaches what
// follows only through its end. A copy holds only the containers the nest, its transition and
// the markers name; a nest that needs a marker where no element can be read (a structure, an
// opaque pointer) gets no copy. nests_alone_test compares the answers for every loop of
// random programs, early returns, views, branches and time loops among them, and so pins each
// refusal above ("TestsOfEveryLoopAnswerAsOnTheWholeFunction",
// "NewShapesAnswerAsOnTheWholeFunction").
//
// What is put around a nest is read once for the function, before any of the nests changes,
// and holds while the nests are changed in program order, each only after those before it, by
// edits that only add containers of their own and keep the uses of every other container in
// the nest.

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
class Sequence;
}

namespace transformations {

class NestsAlone {
public:
    // Reads what each nest reads of the rest. Nests not in program order, or a function the
    // analyses cannot follow, give none.
    NestsAlone(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
               const std::vector<structured_control_flow::ControlFlowNode*>& nests);

    // Whether the nest with this element id may be tried alone.
    bool holds(std::uint64_t nest_id) const { return around_.contains(nest_id); }

    // The function with only the nest and its transition in its root, and what the nest
    // reads of the rest around them; ids as in the function, containers only those named
    // there (a name the copy makes for a container of its own may be one the function uses
    // elsewhere).
    std::unique_ptr<StructuredVELK> copy(const StructuredVELK& function,
                                         const structured_control_flow::ControlFlowNode& nest) const;

private:
    void read(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
              const std::vector<structured_control_flow::ControlFlowNode*>& nests);

    struct Around {
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::unordered_set<std::string> named;
        const structured_control_flow::Sequence* parent = nullptr;
    };
    std::unordered_map<std::uint64_t, Around> around_;
};

}  // namespace transformations
}  // namespace velk
