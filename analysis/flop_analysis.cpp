/*
 * Derives symbolic counts of floating-point operations for the control flow tree, working from the
 * leaves up to the root sequence. Blocks supply the numbers, sequences add them, branches take the
 * largest case, and structured loops multiply their body by a trip count built from the
 * assumptions on the loop index. A null expression stands for an unknown count and makes the
 * enclosing sequences, branches and loops unknown as well. Counts are kept by node in counts_, and
 * precise_ is cleared by the first estimate or failure met in the walk. Bounds are preferably
 * written in a scope's parameters, the symbols its code uses without redefining them.
 */
#include "analysis/flop_analysis.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/proven_bounds.h"
#include "analysis/scope_analysis.h"
#include "analysis/user.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/core/arithmetic.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/inspect.h"
#include "symbolic/extreme_values.h"
#include "symbolic/polynomials.h"
#include "symbolic/special_functions.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

// Floating-point operations of one tasklet: comparisons and arithmetic 1, a fused multiply-add
// 2, assignments and integer operations nothing.
std::int64_t tasklet_flop(data_flow::TaskletCode code) {
    if (code == data_flow::fp_fma) return 2;
    // This relies on the declaration order of the enumerators: every code from fp_neg to fp_uno
    // costs 1. The fused multiply-add is tested first, so that it costs 2 wherever it is declared.
    if (code >= data_flow::fp_neg && code <= data_flow::fp_uno) return 1;
    return 0;
}

// Matches an expression that is itself an infinity, not one that merely contains it. The
// expression is dereferenced, so it must not be null.
bool is_infinite(const symbolic::Expression& e) {
    return symcore::is_a<symcore::Infty>(*e);
}

}  // namespace

FlopAnalysis::FlopAnalysis(StructuredVELK& function) : Analysis(function) {}

void FlopAnalysis::run(AnalysisManager& analysis_manager) {
    counts_.clear();
    precise_ = true;
    analysis_manager.get<AssumptionsAnalysis>();
    running_ = true;
    // The cleanup sits in a destructor because the walk can throw, for example for a loop without
    // a parent scope. The parameter sets are keyed by node address and describe the function as it
    // was during this walk, so they must not outlive it.
    struct Done {
        FlopAnalysis& self;
        ~Done() {
            self.running_ = false;
            self.scope_parameters_.clear();
        }
    } done{*this};
    visit_sequence(function_.root(), analysis_manager);
}

// True also for a node stored with a null count, such as a While. A block with an unknown library
// count and a loop whose body is unknown have no entry at all.
bool FlopAnalysis::contains(const scf::ControlFlowNode* node) const {
    return counts_.contains(node);
}

// Null covers both a node without an entry and one whose count is unknown; contains tells the two
// apart.
symbolic::Expression FlopAnalysis::get(const scf::ControlFlowNode* node) const {
    auto it = counts_.find(node);
    return it == counts_.end() ? symbolic::Expression() : it->second;
}

// Passes a count through unchanged or turns it into null, so a caller needs just one test. An
// infinity or a dynamic sizeof anywhere inside the expression is enough to reject it.
symbolic::Expression FlopAnalysis::get_if_valid_for_codegen(const symbolic::Expression& count) {
    if (count.is_null()) return count;
    if (!symcore::infinities(count).empty()) return symbolic::Expression();
    if (symbolic::has_dynamic_sizeof(count)) return symbolic::Expression();
    return count;
}

// Besides recording the null entry, this returns the null that the handlers of the enclosing nodes
// test for.
symbolic::Expression FlopAnalysis::unknown(const scf::ControlFlowNode& node) {
    precise_ = false;
    counts_[&node] = symbolic::Expression();
    return symbolic::Expression();
}

// An expression without symbols, such as 8, passes even when the parameter set is empty; null does
// not.
bool FlopAnalysis::is_parameter_expression(const symbolic::SymbolSet& parameters,
                                           const symbolic::Expression& e) {
    if (e.is_null()) return false;
    for (const symbolic::Symbol& symbol : symbolic::atoms(e)) {
        if (!parameters.contains(symbol)) return false;
    }
    return true;
}

// Keeps the finite bounds that are integers or use parameters only. With N a parameter and i not,
// the set {infinity, N, i + 4} becomes {N}, while {infinity, i + 4} comes back whole because
// nothing qualifies. The result is thus empty only for an empty input, but it can still hold
// infinities or other symbols.
symbolic::ExpressionSet FlopAnalysis::choose_bounds(const symbolic::SymbolSet& parameters,
                                                    const symbolic::ExpressionSet& bounds) {
    symbolic::ExpressionSet chosen;
    for (const symbolic::Expression& bound : bounds) {
        if (is_infinite(bound)) continue;
        if (symcore::is_a<symcore::Integer>(*bound) ||
            (!symbolic::has_dynamic_sizeof(bound) && is_parameter_expression(parameters, bound))) {
            chosen.insert(bound);
        }
    }
    return chosen.empty() ? bounds : chosen;
}

// Removes the symbols that have a constant assumption with a map; other symbols stay as they are.
// The symbols are collected once from e, so one brought in by a substituted bound is replaced only
// if its own turn is still to come. Callers that need parameters only must therefore check the
// result.
symbolic::Expression FlopAnalysis::replace_loop_indices(const symbolic::SymbolSet& parameters,
                                                        symbolic::Expression e,
                                                        const symbolic::AssumptionMap& assumptions) {
    symbolic::Expression result = e;
    for (const symbolic::Symbol& symbol : symbolic::atoms(e)) {
        auto it = assumptions.find(symbol);
        if (it == assumptions.end() || !it->second.constant() || it->second.map().is_null()) {
            continue;
        }
        const symbolic::Assumption entry = it->second;
        symbolic::Expression upper = entry.tight_upper_bound();
        // All upper bounds hold at once, so without an exact one the least is the sharpest. The
        // lower end mirrors this with the greatest lower bound.
        if (upper.is_null()) {
            symbolic::ExpressionSet chosen = choose_bounds(parameters, entry.upper_bounds());
            upper = chosen.empty() ? entry.upper_bound()
                                   : symcore::min(symcore::vec_basic(chosen.begin(), chosen.end()));
        }
        symbolic::Expression lower = entry.tight_lower_bound();
        if (lower.is_null()) {
            symbolic::ExpressionSet chosen = choose_bounds(parameters, entry.lower_bounds());
            lower = chosen.empty() ? entry.lower_bound()
                                   : symcore::max(symcore::vec_basic(chosen.begin(), chosen.end()));
        }
        result = symbolic::subs(result, symbol,
                                symbolic::div(symbolic::sub(upper, lower), symbolic::integer(2)));
        // One value now stands for a whole range, which is an estimate even when both ends are
        // exact.
        precise_ = false;
    }
    return result;
}

// The parameters are the scalars, arrays and pointers used in the scope and not redefined there.
// During a run each scope's set is computed once and cached. Outside a run the set lives in a
// single member, so the returned reference shows the new set after the next such call.
const symbolic::SymbolSet& FlopAnalysis::get_scope_parameters(const scf::ControlFlowNode& scope,
                                                              AnalysisManager& analysis_manager) {
    if (running_) {
        if (const auto it = scope_parameters_.find(&scope); it != scope_parameters_.end()) {
            return it->second;
        }
    }
    UsersView view(analysis_manager.get<Users>(), scope);
    std::vector<std::string> met;
    std::unordered_set<std::string> seen, redefined;
    for (const User* user : view.uses()) {
        const std::string& name = user->container();
        if (!function_.exists(name)) continue;
        const types::TypeID kind = function_.type(name).type_id();
        Use redefining;
        if (kind == types::TypeID::Scalar) {
            redefining = Use::WRITE;
        } else if (kind == types::TypeID::Array || kind == types::TypeID::Pointer) {
            // A write through an array or pointer changes what it holds, not the container itself,
            // so only a move disqualifies it. For a scalar any write does.
            redefining = Use::MOVE;
        } else {
            continue;
        }
        if (seen.insert(name).second) met.push_back(name);
        if (user->use() == redefining) redefined.insert(name);
    }
    // The filter has to wait until all uses are seen, since a redefinition may come after the
    // first read of a name.
    symbolic::SymbolSet parameters;
    for (const std::string& name : met) {
        if (!redefined.contains(name)) parameters.insert(symbolic::symbol(name));
    }
    if (!running_) return parameters_outside_run_ = std::move(parameters);
    return scope_parameters_.emplace(&scope, std::move(parameters)).first->second;
}

symbolic::Expression FlopAnalysis::visit(scf::ControlFlowNode& node,
                                         AnalysisManager& analysis_manager) {
    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        return visit_sequence(*sequence, analysis_manager);
    }
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        return visit_block(*block, analysis_manager);
    }
    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        return visit_structured_loop(*loop, analysis_manager);
    }
    if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        return visit_if_else(*if_else, analysis_manager);
    }
    if (auto* while_loop = dynamic_cast<scf::While*>(&node)) {
        return visit_while(*while_loop, analysis_manager);
    }
    // These only transfer control and cost nothing. A node kind not listed here ends up unknown
    // instead of being silently counted as zero.
    if (dynamic_cast<scf::Return*>(&node) || dynamic_cast<scf::Break*>(&node) ||
        dynamic_cast<scf::Continue*>(&node)) {
        counts_[&node] = symbolic::zero();
        return symbolic::zero();
    }
    return unknown(node);
}

symbolic::Expression FlopAnalysis::visit_sequence(scf::Sequence& sequence,
                                                  AnalysisManager& analysis_manager) {
    // The terms are summed at once: adding them one by one would copy the growing sum for
    // every child.
    symcore::vec_basic terms;
    // One unknown child makes the whole sum unknown; leaving it out would report too small a
    // count.
    bool failed = false;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        // Every child is counted, so that the nodes below an unknown one get entries too.
        symbolic::Expression count = visit(sequence.at(i).first, analysis_manager);
        if (count.is_null()) failed = true;
        if (!failed) terms.push_back(count);
    }
    if (failed) return unknown(sequence);
    const symbolic::Expression sum = symcore::add(terms);
    counts_[&sequence] = sum;
    return sum;
}

symbolic::Expression FlopAnalysis::visit_block(scf::Block& block,
                                               AnalysisManager& analysis_manager) {
    data_flow::DataFlowGraph& graph = block.dataflow();
    // Tasklets add up to a plain integer: two fp_fma and one fp_neg give 2 + 2 + 1 = 5. Library
    // nodes may return symbolic counts, so only their sum needs its loop indices replaced below.
    std::int64_t tasklets = 0;
    for (const data_flow::Tasklet* tasklet : graph.tasklets()) {
        tasklets += tasklet_flop(tasklet->code());
    }

    symbolic::Expression library = symbolic::zero();
    for (const data_flow::LibraryNode* node : graph.library_nodes()) {
        symbolic::Expression count = node->flop();
        if (count.is_null()) {
            precise_ = false;  // the block gets no entry
            return symbolic::Expression();
        }
        library = symbolic::add(library, count);
    }
    const symbolic::SymbolSet& parameters = get_scope_parameters(block, analysis_manager);
    const symbolic::AssumptionMap& assumptions =
        analysis_manager.get<AssumptionsAnalysis>().get(block, false);
    library = replace_loop_indices(parameters, library, assumptions);
    symbolic::Expression count = symbolic::add(symbolic::integer(tasklets), library);
    counts_[&block] = count;
    return count;
}

symbolic::Expression FlopAnalysis::visit_if_else(scf::IfElse& if_else,
                                                 AnalysisManager& analysis_manager) {
    // Returns before precise_ is cleared, because without cases there is nothing to estimate, and
    // the maximum below needs at least one count.
    if (if_else.size() == 0) {
        counts_[&if_else] = symbolic::zero();
        return symbolic::zero();
    }
    symcore::vec_basic counts;
    bool failed = false;
    for (std::size_t i = 0; i < if_else.size(); ++i) {
        symbolic::Expression count = visit_sequence(if_else.at(i).first, analysis_manager);
        if (count.is_null()) {
            failed = true;
        } else {
            counts.push_back(count);
        }
    }
    precise_ = false;  // the largest case stands for whichever runs
    if (failed) return unknown(if_else);
    // Cases of 4 and 10 operations give 10.
    symbolic::Expression count = symcore::max(counts);
    counts_[&if_else] = count;
    return count;
}

symbolic::Expression FlopAnalysis::visit_while(scf::While& loop,
                                               AnalysisManager& analysis_manager) {
    // The result is dropped: the body is visited so that the nodes inside it get their own
    // entries. No trip count is derived for a While, so everything enclosing it becomes unknown
    // too.
    visit_sequence(loop.root(), analysis_manager);
    return unknown(loop);
}

symbolic::Expression FlopAnalysis::visit_structured_loop(scf::StructuredLoop& loop,
                                                         AnalysisManager& analysis_manager) {
    symbolic::Expression body = visit_sequence(loop.root(), analysis_manager);
    if (body.is_null()) {
        precise_ = false;
        return body;
    }
    scf::ControlFlowNode* parent = analysis_manager.get<ScopeAnalysis>().parent_scope(&loop);
    if (!parent) {
        throw InvalidVELKException("FlopAnalysis: Could not find parent scope of structured loop");
    }
    // The count is built twice because the parameters depend on the scope. A scalar written in the
    // parent before the loop and only read inside it is a parameter of the loop, but not of the
    // parent. The stored entry uses the loop's own view, while the caller gets the parent's, so
    // the two expressions can differ.
    counts_[&loop] = visit_structured_loop_with_scope(loop, analysis_manager, loop, body);
    return visit_structured_loop_with_scope(loop, analysis_manager, *parent, body);
}

// Multiplies body_count, taken as it stands, by the number of iterations. Returns null when the
// first value, the last value or the step cannot be established.
symbolic::Expression FlopAnalysis::visit_structured_loop_with_scope(
    scf::StructuredLoop& loop, AnalysisManager& analysis_manager, scf::ControlFlowNode& scope,
    symbolic::Expression body_count) {
    auto& assumptions_analysis = analysis_manager.get<AssumptionsAnalysis>();
    const symbolic::SymbolSet& parameters = get_scope_parameters(scope, analysis_manager);
    const symbolic::Symbol indvar = loop.indvar();
    const symbolic::AssumptionMap& assumptions = assumptions_analysis.get(loop.root(), false);
    auto replace = [&](const symbolic::Expression& e) {
        return replace_loop_indices(parameters, e, assumptions);
    };
    auto fail = [&]() {
        precise_ = false;
        return symbolic::Expression();
    };

    auto found = assumptions.find(indvar);
    if (found == assumptions.end()) return fail();
    const symbolic::Assumption bounds = found->second;

    // The first value: exact, else the greatest usable lower bound, else the start.
    symbolic::Expression lb;
    // Settled means that the bound uses parameters only. Each source is tried only while the ones
    // before it have not achieved that.
    bool settled = false;
    if (!bounds.tight_lower_bound().is_null()) {
        lb = replace(bounds.tight_lower_bound());
        settled = is_parameter_expression(parameters, lb);
    }
    if (!settled && !symbolic::eq(bounds.lower_bound(), symcore::negative_infinity())) {
        symbolic::ExpressionSet chosen = choose_bounds(parameters, bounds.lower_bounds());
        if (!chosen.empty()) {
            lb = replace(symcore::max(symcore::vec_basic(chosen.begin(), chosen.end())));
            precise_ = false;
            settled = is_parameter_expression(parameters, lb);
        }
    }
    if (!settled) {
        // The start value is the last resort and replaces any unsettled bound found above, whether
        // or not it uses parameters only itself.
        lb = replace(loop.init());
        precise_ = false;
    }
    if (lb.is_null()) return fail();

    // The last value: exact, else the least usable upper bound, else from the condition.
    symbolic::Expression ub;
    settled = false;
    if (!bounds.tight_upper_bound().is_null()) {
        ub = replace(bounds.tight_upper_bound());
        settled = is_parameter_expression(parameters, ub);
    }
    if (!settled && !symbolic::eq(bounds.upper_bound(), symcore::infinity())) {
        symbolic::ExpressionSet chosen = choose_bounds(parameters, bounds.upper_bounds());
        if (!chosen.empty()) {
            ub = replace(symcore::min(symcore::vec_basic(chosen.begin(), chosen.end())));
            precise_ = false;
            settled = is_parameter_expression(parameters, ub);
        }
    }
    if (!settled) {
        // The bound is exclusive, so 10 makes 9 the last value. If there is none, an unsettled ub
        // from the steps above stays in use; the count fails only when no source gave a value.
        symbolic::Expression bound = LoopAnalysis::canonical_bound(&loop, assumptions_analysis);
        if (!bound.is_null()) {
            ub = replace(symbolic::sub(bound, symbolic::one()));
            precise_ = false;
        }
    }
    if (ub.is_null()) return fail();

    // The step: the update must be i + s with s proven >= 1 in the body. Any other update
    // (2*i, i - 1, i + s with s possibly 0 or negative) has no trip count of this form.
    symbolic::Polynomial polynomial = symbolic::polynomial(loop.update(), {indvar});
    if (polynomial.is_null()) return fail();
    symbolic::AffineCoefficients coefficients =
        symbolic::affine_coefficients(polynomial, {indvar});
    if (coefficients.empty()) return fail();
    auto coefficient = coefficients.find(indvar);
    if (coefficient == coefficients.end() || !symbolic::eq(coefficient->second, symbolic::one())) {
        return fail();
    }
    // The constant term of the update is the stride: i + 2 has coefficient 1 and stride 2. The
    // proof is made on the expression after replacement, the same one that divides below, so the
    // divisor cannot be zero.
    symbolic::Expression stride = replace(coefficients.at(symbolic::constant_symbol()));
    if (!proven_at_least(stride, 1, assumptions_analysis.get(loop.root(), true))) return fail();

    // (ub - lb) div s + 1 iterations when the loop runs; written (ub - lb + s) div s, which is
    // also 0 when ub = lb - 1.
    symbolic::Expression trips =
        symbolic::div(symbolic::add(symbolic::sub(ub, lb), stride), stride);
    // With lb 0, ub 10 and stride 3 the trips are 13 div 3 = 4, for the values 0, 3, 6 and 9; a
    // body of 5 operations then counts 20.
    return symbolic::mul(trips, body_count);
}

}  // namespace velk::analysis
