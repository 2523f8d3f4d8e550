#pragma once

#include <unordered_map>

#include "analysis/analysis.h"
#include "symbolic/assumptions.h"
#include "symbolic/symbolic.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class Block;
class ControlFlowNode;
class IfElse;
class Sequence;
class StructuredLoop;
class While;
}  // namespace structured_control_flow

namespace analysis {

// The floating-point operations one execution of each node of the control-flow tree performs,
// as an expression over the function's symbols, or an empty handle when unknown; `precise`
// stays true only while no count was approximated. Instrumentation prints a loop's count into
// generated code, and schedulers weigh loops by it.
//
// Tasklets count by their code, library nodes by their own count (a kind without one makes its
// block unknown). A branch counts its largest case; a while loop is unknown. A For or Map counts
// its body times its trip count (ub - lb + s) div s, exact for every loop that runs. A loop
// whose update is not i + s with s proven >= 1 (a step of 0, a step of unknown sign, a downward
// or scaling update) is unknown: a division by zero or a negative count must never reach code
// (flop_analysis_test: "UpdatesThatDoNotStepUpAreUncounted").
class FlopAnalysis : public Analysis {
public:
    using CountTable = std::unordered_map<const structured_control_flow::ControlFlowNode*,
                                          symbolic::Expression>;

    explicit FlopAnalysis(StructuredVELK& function);

    // Throws InvalidVELKException "FlopAnalysis: Could not find parent scope of structured
    // loop" for a loop outside the scope tree.
    void run(AnalysisManager& analysis_manager) override;

    // Whether the node has an entry, possibly unknown.
    bool contains(const structured_control_flow::ControlFlowNode* node) const;
    // The node's count; empty when unknown or without entry. A loop's count is taken with the
    // loop as its own scope: its bounds may use any symbol fixed inside the loop.
    symbolic::Expression get(const structured_control_flow::ControlFlowNode* node) const;
    CountTable get() const { return counts_; }
    bool precise() const { return precise_; }

    // The count when it can be printed as code: no infinity and no run-time size query.
    static symbolic::Expression get_if_valid_for_codegen(const symbolic::Expression& count);

    // ---- Steps of run ----

    // True when every symbol of e is a parameter; an empty handle is none.
    bool is_parameter_expression(const symbolic::SymbolSet& parameters,
                                 const symbolic::Expression& e);
    // The finite bounds that are numbers or parameter expressions without run-time sizes; the
    // whole set when none is.
    symbolic::ExpressionSet choose_bounds(const symbolic::SymbolSet& parameters,
                                          const symbolic::ExpressionSet& bounds);
    // Replaces each loop index of e (constant, with an update, in the map) by half the distance
    // between its bounds.
    symbolic::Expression replace_loop_indices(const symbolic::SymbolSet& parameters,
                                              symbolic::Expression e,
                                              const symbolic::AssumptionMap& assumptions);
    // The symbols of the containers the subtree uses and never redefines (a scalar by a write,
    // a pointer or array by a move). Within run each scope's answer is found once and shared by
    // reference: the loops of one scope share it, and the root's may name every argument.
    // Valid until the next call outside run, or until run ends.
    const symbolic::SymbolSet& get_scope_parameters(
        const structured_control_flow::ControlFlowNode& scope, AnalysisManager& analysis_manager);

    symbolic::Expression visit(structured_control_flow::ControlFlowNode& node,
                               AnalysisManager& analysis_manager);
    symbolic::Expression visit_sequence(structured_control_flow::Sequence& sequence,
                                        AnalysisManager& analysis_manager);
    symbolic::Expression visit_block(structured_control_flow::Block& block,
                                     AnalysisManager& analysis_manager);
    symbolic::Expression visit_if_else(structured_control_flow::IfElse& if_else,
                                       AnalysisManager& analysis_manager);
    symbolic::Expression visit_while(structured_control_flow::While& loop,
                                     AnalysisManager& analysis_manager);
    symbolic::Expression visit_structured_loop(structured_control_flow::StructuredLoop& loop,
                                               AnalysisManager& analysis_manager);
    symbolic::Expression visit_structured_loop_with_scope(
        structured_control_flow::StructuredLoop& loop, AnalysisManager& analysis_manager,
        structured_control_flow::ControlFlowNode& scope, symbolic::Expression body_count);

private:
    // Stores and answers an unknown count, lowering precise.
    symbolic::Expression unknown(const structured_control_flow::ControlFlowNode& node);

    CountTable counts_;
    bool precise_ = true;
    // The parameters of every scope asked about during the current run; empty outside it.
    std::unordered_map<const structured_control_flow::ControlFlowNode*, symbolic::SymbolSet>
        scope_parameters_;
    // The answer of the last call outside run.
    symbolic::SymbolSet parameters_outside_run_;
    bool running_ = false;
};

}  // namespace analysis
}  // namespace velk
