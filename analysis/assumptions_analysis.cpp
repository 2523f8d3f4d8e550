/*
 * Derives what is known about symbols at each control-flow node: bounds, tight bounds, how a loop
 * variable is updated, and whether a symbol stays constant. The walk starts at the function's root
 * and makes new maps only for the bodies of structured loops; other nodes refer to the maps of the
 * scope around them. Two versions are carried side by side, one with the function's declared
 * assumptions and one without. A body's maps are the enclosing ones with the loop's facts merged
 * over them, so an outer scope must be complete before its inner loops are visited. Bodies with
 * equal facts in the same scope share one pair of maps.
 */
#include "analysis/assumptions_analysis.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "analysis/analysis_manager.h"
#include "analysis/narrow_loop_update.h"
#include "analysis/unconditional_elements.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/polynomials.h"
#include "symbolic/series.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/pointer.h"

namespace velk::analysis {

namespace scf = structured_control_flow;
using symbolic::Assumption;
using symbolic::AssumptionMap;
using symbolic::Expression;
using symbolic::Symbol;

namespace {

// Gives the symbol's entry and makes one without facts if there is none, so that several steps can
// add to the same symbol.
Assumption& entry(AssumptionMap& map, const Symbol& symbol) {
    return map.try_emplace(symbol, Assumption(symbol)).first->second;
}

// Merges what an enclosing scope knows into an inner scope's entry; the inner facts come first.
void merge(Assumption& inner, const Assumption& outer) {
    // Both scopes' bounds hold in the inner one, so the tighter wins: outer 10 and inner 7 give an
    // upper bound of 7.
    inner.upper_bound_deprecated(
        symbolic::min(outer.upper_bound_deprecated(), inner.upper_bound_deprecated()));
    inner.lower_bound_deprecated(
        symbolic::max(outer.lower_bound_deprecated(), inner.lower_bound_deprecated()));
    for (const Expression& bound : outer.upper_bounds()) inner.add_upper_bound(bound);
    for (const Expression& bound : outer.lower_bounds()) inner.add_lower_bound(bound);
    // Tight bounds and the update map describe one particular loop and are not combined; the outer
    // value only fills a gap.
    if (inner.tight_upper_bound().is_null()) inner.tight_upper_bound(outer.tight_upper_bound());
    if (inner.tight_lower_bound().is_null()) inner.tight_lower_bound(outer.tight_lower_bound());
    if (inner.map().is_null()) inner.map(outer.map());
    // What the enclosing body leaves unchanged is unchanged in any part of it, so constancy known
    // in either scope is enough.
    inner.constant(inner.constant() || outer.constant());
}

// The map of a loop body: the enclosing scope's, sharing its entries, with the loop's own facts
// merged over them.
AssumptionMap body_map(const AssumptionMap& loop_facts, const AssumptionMap& outer) {
    AssumptionMap inner = outer;
    for (const auto& [symbol, fact] : loop_facts) {
        Assumption entry = fact;
        // Merges into a copy of the loop's fact, leaving the enclosing scope's entry as it is for
        // the nodes that refer to it.
        if (const auto it = outer.find(symbol); it != outer.end()) merge(entry, it->second);
        inner.insert_or_assign(symbol, std::move(entry));
    }
    return inner;
}

// Two absent expressions are equal and an absent one differs from a present one; eq is called only
// when both are there.
bool same(const Expression& a, const Expression& b) {
    return a.is_null() ? b.is_null() : !b.is_null() && symbolic::eq(a, b);
}

bool same(const symbolic::ExpressionSet& a, const symbolic::ExpressionSet& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Expression& x, const Expression& y) { return symbolic::eq(x, y); });
}

// Compares all the facts that merge carries over. A field left out here would let one loop body be
// given the facts of another.
bool same(const Assumption& a, const Assumption& b) {
    return a.constant() == b.constant() && same(a.lower_bound_deprecated(), b.lower_bound_deprecated()) &&
           same(a.upper_bound_deprecated(), b.upper_bound_deprecated()) &&
           same(a.tight_lower_bound(), b.tight_lower_bound()) &&
           same(a.tight_upper_bound(), b.tight_upper_bound()) && same(a.map(), b.map()) &&
           same(a.lower_bounds(), b.lower_bounds()) && same(a.upper_bounds(), b.upper_bounds());
}

bool same(const AssumptionMap& a, const AssumptionMap& b) {
    // With equal sizes, finding each symbol of a in b is enough to show that both maps have the
    // same symbols.
    if (a.size() != b.size()) return false;
    for (const auto& [symbol, assumption] : a) {
        const auto it = b.find(symbol);
        if (it == b.end() || !same(assumption, it->second)) return false;
    }
    return true;
}

std::size_t hash_of(const Expression& e) { return e.is_null() ? 0 : e->hash(); }

// Independent of the map's order: equal maps hash alike.
std::size_t hash_of(const AssumptionMap& map) {
    // Equal hashes only bring maps into the same bucket; same makes the decision, so a collision
    // costs time and not correctness.
    std::size_t total = map.size();
    for (const auto& [symbol, assumption] : map) {
        std::size_t h = symbol->hash();
        for (const Expression& e : {assumption.lower_bound_deprecated(), assumption.upper_bound_deprecated(),
                                    assumption.tight_lower_bound(), assumption.tight_upper_bound(),
                                    assumption.map()}) {
            h = h * 31 + hash_of(e);
        }
        // Lower and upper bounds use different factors, so that the same expression tends to hash
        // differently on either side.
        for (const Expression& e : assumption.lower_bounds()) h = h * 31 + hash_of(e);
        for (const Expression& e : assumption.upper_bounds()) h = h * 37 + hash_of(e);
        total += h * 2 + (assumption.constant() ? 1 : 0);
    }
    return total;
}

// The positive integer coefficient of indvar in an index affine in it, or 0.
std::int64_t positive_coefficient(const Expression& index, const Symbol& indvar) {
    // 2*i + 3 gives 2. -i + 5 gives 0 because it falls, and N*i gives 0 because the sign of N is
    // not known here.
    const symbolic::SymbolVec generators{indvar};
    const symbolic::Polynomial polynomial = symbolic::polynomial(index, generators);
    if (polynomial.is_null()) return 0;
    const symbolic::AffineCoefficients coefficients =
        symbolic::affine_coefficients(polynomial, generators);
    const auto it = coefficients.find(indvar);
    if (it == coefficients.end() || !symcore::is_a<symcore::Integer>(*it->second)) return 0;
    try {
        const std::int64_t value = symcore::down_cast<symcore::Integer>(*it->second).as_int();
        return value > 0 ? value : 0;
    } catch (const symcore::SymbolicException&) {
        // A coefficient that as_int cannot deliver is treated like an unsuitable one.
        return 0;
    }
}

}  // namespace

AssumptionsAnalysis::AssumptionsAnalysis(StructuredVELK& function) : Analysis(function) {}

void AssumptionsAnalysis::run(AnalysisManager& analysis_manager) {
    // The node tables hold pointers into the scope tables, so they have to be emptied together.
    scope_assumptions_.clear();
    scope_assumptions_with_function_.clear();
    node_assumptions_.clear();
    node_assumptions_with_function_.clear();
    parameters_.clear();
    shared_scopes_.clear();

    // Needed only during the walk and reset at its end; the queries work without it.
    users_ = &analysis_manager.get<Users>();
    determine_parameters();

    const scf::Sequence& root = function_.root();
    // The addresses of the scope maps are handed down the walk and stored per node, so a map must
    // stay in place while maps for further bodies are added.
    AssumptionMap& without_function = scope_assumptions_[&root];
    without_function = additional_assumptions_;
    AssumptionMap& with_function = scope_assumptions_with_function_[&root];
    with_function = without_function;
    for (const auto& [symbol, declared] : function_.assumptions()) {
        // If the manager's assumptions already cover the symbol, the declared bounds are added to
        // them, while the other facts of the existing entry stay as they are.
        auto [it, inserted] = with_function.try_emplace(symbol, declared);
        if (inserted) continue;
        for (const Expression& bound : declared.lower_bounds()) it->second.add_lower_bound(bound);
        for (const Expression& bound : declared.upper_bounds()) it->second.add_upper_bound(bound);
    }
    // Every loop body holds these entries (one per integer container with the function's);
    // the bodies' maps share them instead of copying them.
    without_function.share();
    with_function.share();
    traverse(root, without_function, with_function);
    users_ = nullptr;
    shared_scopes_.clear();
}

const AssumptionMap& AssumptionsAnalysis::get(const scf::ControlFlowNode& node,
                                              bool include_function_assumptions) const {
    // The node must have been reached by the walk in run; there is no fallback for one added to
    // the function later.
    const NodeMaps& maps =
        include_function_assumptions ? node_assumptions_with_function_ : node_assumptions_;
    return *maps.at(&node);
}

bool AssumptionsAnalysis::is_parameter(const Symbol& symbol) const {
    return parameters_.count(symbol) > 0;
}

bool AssumptionsAnalysis::is_parameter(const std::string& container) const {
    return is_parameter(symbolic::symbol(container));
}

// A parameter is an argument that keeps its value through the whole function.
void AssumptionsAnalysis::determine_parameters() {
    for (const std::string& name : function_.arguments()) {
        const types::IType& type = function_.type(name);
        bool parameter = false;
        if (type.type_id() == types::TypeID::Scalar) {
            parameter = users_->writes(name).empty();
        } else if (type.type_id() == types::TypeID::Pointer) {
            // For a pointer only moves matter: writing through it changes the data it points to,
            // not the address.
            parameter = users_->moves(name).empty();
        }
        if (parameter) parameters_.insert(symbolic::symbol(name));
    }
}

void AssumptionsAnalysis::propagate_ref(const scf::ControlFlowNode& node,
                                        const AssumptionMap& without_function,
                                        const AssumptionMap& with_function) {
    // Stores addresses, not copies, so all nodes of a scope see the same map.
    node_assumptions_.try_emplace(&node, &without_function);
    node_assumptions_with_function_.try_emplace(&node, &with_function);
}

void AssumptionsAnalysis::traverse(const scf::ControlFlowNode& node,
                                   const AssumptionMap& without_function,
                                   const AssumptionMap& with_function) {
    // A loop node is recorded with the facts that hold around it; its own bounds appear only in
    // its body.
    propagate_ref(node, without_function, with_function);
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            traverse(sequence->at(i).first, without_function, with_function);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        // Branches inherit the surrounding facts unchanged, as the condition is not turned into a
        // bound. The same goes for the body of a while loop below.
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            traverse(if_else->at(i).first, without_function, with_function);
        }
    } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        traverse(while_loop->root(), without_function, with_function);
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        traverse_structured_loop(*loop, without_function, with_function);
    }
}

// Collects the loop's own facts in steps: which symbols stay constant, what array extents say
// about indvar, and what start and condition say. These are then merged with the enclosing maps,
// and the walk goes on into the body.
void AssumptionsAnalysis::traverse_structured_loop(const scf::StructuredLoop& loop,
                                                   const AssumptionMap& without_function,
                                                   const AssumptionMap& with_function) {
    const Symbol indvar = loop.indvar();
    const Expression start = loop.init();
    const Expression update = loop.update();
    const symbolic::Condition condition = loop.condition();
    const scf::Sequence& body = loop.root();

    // Names the body writes, views or re-points: facts about them do not last through it.
    const UsersView view(*users_, body);
    std::unordered_set<std::string> changed;
    for (const User* user : view.uses()) {
        if (user->use() != Use::READ) changed.insert(user->container());
    }
    // A bound may be recorded only if none of its symbols is changed in the body; otherwise it
    // could hold at the top of an iteration and fail further down.
    const auto invariant = [&](const Expression& e) {
        for (const Symbol& s : symbolic::atoms(e)) {
            if (changed.count(s->get_name())) return false;
        }
        return true;
    };

    AssumptionMap facts;
    for (const Symbol& s : symbolic::atoms(condition)) {
        // The symbol gets an entry even when the body changes it, then with constant set to false.
        entry(facts, s).constant(!changed.count(s->get_name()));
    }

    std::unordered_set<std::string> examined;
    for (const User* read : view.reads()) {
        const std::string& name = read->container();
        if (!function_.exists(name) || !examined.insert(name).second) continue;
        const types::IType& type = function_.type(name);
        // Only integer-like scalars that the body leaves alone can serve as constant symbols in
        // later expressions.
        if (type.type_id() != types::TypeID::Scalar || !type.is_symbol() || changed.count(name)) {
            continue;
        }
        const Symbol s = symbolic::symbol(name);
        // Symbols of the condition already have their answer from the loop above.
        if (!facts.count(s)) entry(facts, s).constant(true);
    }

    Assumption& own = entry(facts, indvar);
    own.map(update);
    // The loop's own update happens between iterations, so indvar counts as constant within one
    // unless the body itself changes it.
    own.constant(!changed.count(indvar->get_name()));

    // Extent bounds, from accesses that run on every iteration of this loop only.
    std::vector<Expression> extent_lower;
    std::vector<Expression> extent_upper;
    const auto every_iteration = unconditional_elements(body);
    for (const User* read : view.reads(indvar->get_name())) {
        const auto* memlet = dynamic_cast<const data_flow::Memlet*>(read->element());
        // An access that some iterations skip says nothing about the value of indvar in those
        // iterations.
        if (!memlet || !every_iteration.count(memlet->get_parent().get_parent())) continue;
        const types::IType* level = &memlet->base_type();
        // Follows the type and the subset together: each index peels off one pointer or array
        // level, and an array level supplies the extent for that index.
        for (std::size_t position = 0; position < memlet->subset().size(); ++position) {
            const Expression& index = memlet->subset()[position];
            if (!level) break;
            Expression extent;
            if (const auto* pointer = dynamic_cast<const types::Pointer*>(level)) {
                level = pointer->has_pointee_type() ? &pointer->pointee_type() : nullptr;
            } else if (const auto* array = dynamic_cast<const types::Array*>(level)) {
                extent = array->num_elements();
                level = &array->element_type();
            } else {
                break;
            }
            // Tested after the level has been advanced, so an index without indvar still uses up
            // its dimension.
            if (!symbolic::uses(index, indvar)) continue;
            // Only an index that grows with indvar: the first element bounds it from below and
            // the last (n - 1) from above.
            if (positive_coefficient(index, indvar) == 0) continue;
            // For index i + 1 into an array of 10 elements the inverse is i - 1. Putting in 0
            // gives i >= -1, and putting in 9 gives i <= 8.
            const Expression inverse = symbolic::inverse(index, indvar);
            if (inverse.is_null()) continue;
            const Expression lower = symbolic::subs(inverse, indvar, symbolic::zero());
            if (invariant(lower)) extent_lower.push_back(lower);
            if (extent.is_null()) {
                // The allocation's size bounds only the outermost level: an inner pointer can
                // lead to a larger block.
                if (position != 0) continue;
                // The access node is at the source end if that connector is "void", otherwise at
                // the destination.
                const bool from_source = memlet->src_conn() == "void";
                const auto& end = dynamic_cast<const data_flow::AccessNode&>(
                    from_source ? memlet->src() : memlet->dst());
                // The size belongs to the block the pointer leads to, so it is used only for an
                // argument that is never moved to another one.
                if (!is_parameter(end.data())) continue;
                extent = symbolic::dynamic_sizeof(symbolic::symbol(end.data()));
            }
            const Expression upper =
                symbolic::subs(inverse, indvar, symbolic::sub(extent, symbolic::one()));
            if (invariant(upper)) extent_upper.push_back(upper);
        }
    }
    Assumption& bounded = entry(facts, indvar);
    for (const Expression& bound : extent_lower) bounded.add_lower_bound(bound);
    for (const Expression& bound : extent_upper) bounded.add_upper_bound(bound);

    // The start is a lower bound only if the update never steps down, the body does not change
    // what start is made of, and the variable stays within its type.
    if (symbolic::series::is_monotonic(update, indvar, with_function) && invariant(start) &&
        update_stays_in_type(function_, loop, with_function)) {
        bounded.add_lower_bound(start);
        bounded.tight_lower_bound(start);
        bounded.lower_bound_deprecated(start);
        // The first iteration runs with indvar equal to start, so a lower bound that accesses put
        // on indvar holds for the start symbol too. With A[i] read from i = s, both i >= 0 and s
        // >= 0 follow.
        if (symcore::is_a<symcore::Symbol>(*start) && !extent_lower.empty()) {
            Assumption& first = entry(facts, symcore::rcp_static_cast<const symcore::Symbol>(start));
            for (const Expression& bound : extent_lower) first.add_lower_bound(bound);
        }

        std::vector<Expression> candidates;
        try {
            // A condition that cannot be brought into normal form just yields no candidates; the
            // bounds found so far remain.
            candidates = upper_bound_candidates(symbolic::conjunctive_normal_form(condition), indvar);
        } catch (const symbolic::CNFException&) {
        } catch (const std::runtime_error&) {
        }
        std::erase_if(candidates, [&](const Expression& e) { return !invariant(e); });
        if (!candidates.empty()) {
            // All candidates hold at once, so the smallest is the bound: i < N && i < M gives
            // min(N - 1, M - 1).
            Expression bound = candidates.front();
            for (std::size_t k = 1; k < candidates.size(); ++k) {
                bound = symbolic::min(bound, candidates[k]);
            }
            Assumption& last = entry(facts, indvar);
            last.add_upper_bound(bound);
            last.upper_bound_deprecated(bound);
            // Only a loop that visits every value reaches its bound, so only then does the last
            // access bound the condition's symbol.
            const bool contiguous = symbolic::series::is_contiguous(update, indvar, with_function);
            if (contiguous) last.tight_upper_bound(bound);
            if (contiguous && symcore::is_a<symcore::Symbol>(*bound) && !extent_upper.empty()) {
                // For i <= N with A[i] read from an array of 10 elements, i reaches N, so N <= 9
                // holds inside the body.
                Assumption& limit =
                    entry(facts, symcore::rcp_static_cast<const symcore::Symbol>(bound));
                for (const Expression& e : extent_upper) limit.add_upper_bound(e);
            }
            // The body runs only when start <= candidate; for a candidate t + c this bounds t
            // from below by start - c. Nothing follows for a symbol with another coefficient.
            for (const Expression& candidate : candidates) {
                for (const Symbol& t : symbolic::atoms(candidate)) {
                    // For i from 0 with i < N the candidate is N - 1. Taking away N leaves -1, and
                    // 0 - (-1) gives N >= 1. For 2*N the rest is N, which is no integer, so the
                    // symbol is skipped.
                    const Expression rest = symbolic::expand(symbolic::sub(candidate, t));
                    if (!symcore::is_a<symcore::Integer>(*rest)) continue;
                    const Expression lower = symbolic::sub(start, rest);
                    Assumption& limited = entry(facts, t);
                    limited.add_lower_bound(lower);
                    // Keeps the larger value when several candidates, or an earlier step, bound
                    // the same symbol.
                    limited.lower_bound_deprecated(
                        symbolic::max(limited.lower_bound_deprecated(), lower));
                }
            }
        }
    }

    // The owner may be an earlier body with the same facts, and only the owner has scope maps, so
    // the lookup below goes through it and not through this body. Passing on the owner's maps also
    // lets loops nested in both bodies share in turn.
    const scf::ControlFlowNode& owner = propagate(body, facts, without_function, with_function);
    traverse(body, scope_assumptions_.at(&owner), scope_assumptions_with_function_.at(&owner));
}

// The same two tests that allow start as a lower bound, made under the facts around the loop.
// Requires a finished run, since it looks the loop up.
bool AssumptionsAnalysis::counts_up(const scf::StructuredLoop& loop) const {
    const symbolic::AssumptionMap& assumptions = get(loop, true);
    return symbolic::series::is_monotonic(loop.update(), loop.indvar(), assumptions) &&
           update_stays_in_type(function_, loop, assumptions);
}

std::vector<Expression> AssumptionsAnalysis::upper_bound_candidates(const symbolic::CNF& cnf,
                                                                    const Symbol& indvar) {
    std::vector<Expression> candidates;
    for (const auto& clause : cnf) {
        // Each clause of the normal form must hold, so a clause of one literal is a fact by
        // itself. In a clause such as i < N || i < M neither part is certain, so it is passed
        // over.
        if (clause.size() != 1) continue;
        const symbolic::Condition& literal = clause.front();
        const auto* relation = dynamic_cast<const symcore::Relational*>(literal.get());
        // Only relations with indvar on the left are read; 0 < i bounds it from below and offers
        // no candidate.
        if (!relation || !symbolic::eq(relation->get_arg1(), indvar)) continue;
        const Expression& rhs = relation->get_arg2();
        // A right side that itself depends on indvar gives no fixed limit.
        if (symbolic::uses(rhs, indvar)) continue;
        if (symcore::is_a<symcore::StrictLessThan>(*literal)) {
            // For integers i < N is the same as i <= N - 1, so the candidates are inclusive
            // bounds. An equality i == N limits i to N as well.
            candidates.push_back(symbolic::sub(rhs, symbolic::one()));
        } else if (symcore::is_a<symcore::LessThan>(*literal) ||
                   symcore::is_a<symcore::Equality>(*literal)) {
            candidates.push_back(rhs);
        }
    }
    return candidates;
}

Expression AssumptionsAnalysis::cnf_to_upper_bound(const symbolic::CNF& cnf, const Symbol& indvar) {
    const std::vector<Expression> candidates = upper_bound_candidates(cnf, indvar);
    // A null expression means that the condition gives no upper bound.
    if (candidates.empty()) return Expression();
    Expression bound = candidates.front();
    for (std::size_t k = 1; k < candidates.size(); ++k) bound = symbolic::min(bound, candidates[k]);
    return bound;
}

const scf::ControlFlowNode& AssumptionsAnalysis::propagate(const scf::ControlFlowNode& body,
                                                           const AssumptionMap& loop_facts,
                                                           const AssumptionMap& without_function,
                                                           const AssumptionMap& with_function) {
    // The hash covers the loop's facts before merging. If these are equal and both enclosing maps
    // are the same objects, the merged maps would be equal too, so none are built.
    std::vector<SharedScope>& alike = shared_scopes_[hash_of(loop_facts)];
    for (const SharedScope& earlier : alike) {
        if (earlier.without_function == &without_function && earlier.with_function == &with_function &&
            same(earlier.facts, loop_facts)) {
            return *earlier.body;
        }
    }
    // Keeps a copy of the facts but only the addresses of the enclosing maps; run drops these
    // records once the walk is done.
    alike.push_back({&without_function, &with_function, loop_facts, &body});
    scope_assumptions_[&body] = body_map(loop_facts, without_function);
    scope_assumptions_with_function_[&body] = body_map(loop_facts, with_function);
    return body;
}

}  // namespace velk::analysis
