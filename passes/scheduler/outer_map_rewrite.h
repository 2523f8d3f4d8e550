#pragma once

// Gives the OpenMP scheduler an outer map where a nest as written has none. An outermost For
// whose iterations depend on each other is split into one For per child of its body (children
// holding Fors are split first), and a For around a single Map swaps places with it, when the
// nest then is a sequence of Maps:
//
//   for i { tmp[i] = 0; for j { tmp[i] += A[i][j]*x[j] }; map j { y[j] += A[i][j]*tmp[i] } }
//   -> map i { tmp[i] = 0 }  map i { for j { ... } }  map j { for i { y[j] += ... } }
//
// A nest that would keep a sequential For is left as written; whether a nest qualifies is tried
// on a copy first: of the nest alone with what its tests read of the rest of the function
// (transformations/nests_alone.h) where it can be, else of the whole function. A nest holding
// a Return, or whose outermost loop of several children can neither split nor become a Map as
// written (a time loop around stencils), is left as written without splitting its inner
// loops on the copy (random_programs_test "RewritesKeepTheResults" has early returns in nests).
//
// Splitting is sound when every container with a dependence between iterations belongs to one
// child, with the pointers that may point into it (tests/passes/aliased_nests_test.cpp "read
// and written in two loops of the nest"), or no value a child writes into it is read outside
// that child (a temporary each child sets before using it, also one other nests reuse, as a
// front end reuses j: test_parallel_nests.py); no child jumps out, views or
// moves a pointer, and the header reads nothing the body changes. A swap is sound when the
// Map's iterations stay independent with the For inside them: the nest with both loops as
// Fors, Map's loop outside, is asked whether its outer loop may become a Map (For2MapPass).
// Neither loop's variable may be read after the nest, and neither header may read what the body
// changes. Nests with side effects are left alone.
// Refusals pinned in tests/passes/scheduler/outer_map_rewrite_test.cpp: "a dependence across
// columns", "a value carried back to an earlier child", "a continue between the children", "a
// temporary read after the nest", "the loop variable read after the nest" (results compared
// with every Map run backwards), and NestsWithSideEffectsStayAsWritten.

#include <string>

#include "passes/pass.h"

namespace velk::passes::scheduler {

class OuterMapRewrite : public Pass {
public:
    std::string name() const override { return "OuterMapRewrite"; }

    // True when any outermost For was rewritten.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

}  // namespace velk::passes::scheduler
