#pragma once

// What is known about every symbol at every node of the control-flow tree: bounds, tight
// bounds, constancy and, for a loop variable, its update. A loop body learns them from the
// loop header (start, condition, update) and from the extents of the arrays and pointers its
// variable indexes; every scope also sees what its enclosing scopes know. Two variants: with
// the function's declared assumptions (type ranges of its integer and pointer containers) and
// without them.
//
// These bounds feed the integer-set tests, delinearisation and access ranges, so a bound that
// does not hold makes a wrong result. A bound is therefore taken only from what must hold in
// every iteration: a condition clause that is a single relation on the loop variable, an access
// that runs on every iteration, symbols the body does not change
// (assumptions_analysis_test: "OnlyBoundsThatFollow").

#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis.h"
#include "symbolic/assumptions.h"
#include "symbolic/conjunctive_normal_form.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
class StructuredLoop;
}  // namespace structured_control_flow

namespace analysis {

class Users;

class AssumptionsAnalysis : public Analysis {
public:
    explicit AssumptionsAnalysis(StructuredVELK& function);

    void run(AnalysisManager& analysis_manager) override;

    // The map that holds at node: that of the innermost enclosing loop body, or the function's
    // root. A loop itself gets the map of the scope around it. Owned by the analysis; callers
    // that change a map work on a copy. A node the last run did not see throws
    // std::out_of_range "unordered_map::at".
    const symbolic::AssumptionMap& get(const structured_control_flow::ControlFlowNode& node,
                                       bool include_function_assumptions) const;

    // Whether the loop counts from its start up to its bound: its update is monotonic and, for
    // a narrow induction variable, stored without wrapping (narrow_loop_update.h), under the
    // assumptions around it, declared ones included.
    bool counts_up(const structured_control_flow::StructuredLoop& loop) const;

    // Scalar arguments the function never writes and pointer arguments it never re-points.
    const symbolic::SymbolSet& parameters() const { return parameters_; }
    bool is_parameter(const symbolic::Symbol& symbol) const;
    bool is_parameter(const std::string& container) const;

    // The upper bound of indvar that a condition in conjunctive normal form implies: the
    // smallest of the bounds its single-relation clauses give (i < e gives e - 1, i <= e and
    // i == e give e). A clause of several literals gives nothing, since either literal may be
    // the one that holds. Empty when no clause gives a bound.
    static symbolic::Expression cnf_to_upper_bound(const symbolic::CNF& cnf,
                                                   const symbolic::Symbol& indvar);
    // The bounds i <= e of the single-relation clauses, in clause order.
    static std::vector<symbolic::Expression> upper_bound_candidates(const symbolic::CNF& cnf,
                                                                    const symbolic::Symbol& indvar);

private:
    using ScopeMaps = std::unordered_map<const structured_control_flow::ControlFlowNode*,
                                         symbolic::AssumptionMap>;
    using NodeMaps = std::unordered_map<const structured_control_flow::ControlFlowNode*,
                                        const symbolic::AssumptionMap*>;

    void determine_parameters();
    void traverse(const structured_control_flow::ControlFlowNode& node,
                  const symbolic::AssumptionMap& without_function,
                  const symbolic::AssumptionMap& with_function);
    void traverse_structured_loop(const structured_control_flow::StructuredLoop& loop,
                                  const symbolic::AssumptionMap& without_function,
                                  const symbolic::AssumptionMap& with_function);
    // Builds the body's two maps from the loop's own facts and the enclosing scope's maps, or
    // finds a body whose maps followed from the same facts and the same enclosing maps. The
    // body whose maps the body takes.
    const structured_control_flow::ControlFlowNode& propagate(
        const structured_control_flow::ControlFlowNode& body,
        const symbolic::AssumptionMap& loop_facts,
        const symbolic::AssumptionMap& without_function,
        const symbolic::AssumptionMap& with_function);
    void propagate_ref(const structured_control_flow::ControlFlowNode& node,
                       const symbolic::AssumptionMap& without_function,
                       const symbolic::AssumptionMap& with_function);

    // Maps of each scope root (the function's root and every For and Map body); nodes point
    // into them. Node-based, so the pointers stay valid.
    ScopeMaps scope_assumptions_;
    ScopeMaps scope_assumptions_with_function_;
    NodeMaps node_assumptions_;
    NodeMaps node_assumptions_with_function_;
    // Bodies with equal loop facts under the same enclosing maps share that body's maps, so N
    // sibling loops alike copy the enclosing scope once, and the users of the maps can tell
    // equal scopes by address. By a hash of the facts.
    struct SharedScope {
        const symbolic::AssumptionMap* without_function;
        const symbolic::AssumptionMap* with_function;
        symbolic::AssumptionMap facts;
        const structured_control_flow::ControlFlowNode* body;
    };
    std::unordered_map<std::size_t, std::vector<SharedScope>> shared_scopes_;
    symbolic::SymbolSet parameters_;
    // Valid during run only.
    Users* users_ = nullptr;
};

}  // namespace analysis
}  // namespace velk
