/*
 * Collects accesses together with the conditions around them, and decides whether one set of
 * conditions implies another. The tree walk keeps a single stack of conditions, which each access
 * it records copies. The comparison splits both sides into clauses and looks for one reply
 * condition that proves each clause of the nest, inequalities being compared through their
 * margins. A true answer is a proof; false means only that no proof was found.
 */
#include "remote/reach_conditions.h"

#include <algorithm>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/core/functions.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;

namespace {


// held works as a stack: each push is undone once the subtree is done, so a sibling sees only the
// conditions of its own ancestors, and the caller gets held back as it was.
void collect_reach(const scf::ControlFlowNode& node, const std::function<bool(const std::string&)>& wanted,
                   Conjunction& held, std::vector<Reach>& reached) {
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        const data_flow::DataFlowGraph& graph = block->dataflow();
        for (const data_flow::DataFlowNode& n : graph.nodes()) {
            const auto* access = dynamic_cast<const data_flow::AccessNode*>(&n);
            // A constant passes the cast to an access node too, but it names no container, so it
            // is sorted out before wanted is asked.
            if (access == nullptr || dynamic_cast<const data_flow::ConstantNode*>(&n) ||
                !wanted(access->data())) {
                continue;
            }
            // An incoming edge makes the access a write. held is copied here, because the walk
            // goes on changing it.
            reached.push_back({access->data(), graph.in_degree(n) > 0, held});
        }
    } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            collect_reach(sequence->at(i).first, wanted, held, reached);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            auto [branch, condition] = if_else->at(i);
            held.push_back(condition);
            collect_reach(branch, wanted, held, reached);
            held.pop_back();
        }
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        // A loop from i = 0 while i < n contributes 0 < n. With its own index replaced, the
        // condition can be compared with that of a loop whose index has another name.
        held.push_back(symbolic::subs(loop->condition(), loop->indvar(), loop->init()));
        collect_reach(loop->root(), wanted, held, reached);
        held.pop_back();
    }
}

// The clauses of a conjunction's conditions; a condition without a normal form is one clause.
std::vector<std::vector<symbolic::Condition>> clauses_of(const Conjunction& conditions) {
    std::vector<std::vector<symbolic::Condition>> clauses;
    for (const symbolic::Condition& condition : conditions) {
        try {
            for (auto& clause : symbolic::conjunctive_normal_form(condition)) {
                clauses.push_back(std::move(clause));
            }
        } catch (const symbolic::CNFException&) {
            clauses.push_back({condition});
        }
    }
    return clauses;
}

// The condition as "e >= 0" over integers; empty when it is no comparison of that kind.
symbolic::Expression gap(const symbolic::Condition& condition) {
    if (symcore::is_a<symcore::StrictLessThan>(*condition) ||
        symcore::is_a<symcore::LessThan>(*condition)) {
        const auto& relation = symcore::down_cast<symcore::Relational>(*condition);
        symbolic::Expression difference = symbolic::sub(relation.get_arg2(), relation.get_arg1());
        if (symcore::is_a<symcore::StrictLessThan>(*condition)) {
            // Over integers a < b means a + 1 <= b, so i < n gives n - i - 1 while i <= n gives n
            // - i.
            difference = symbolic::sub(difference, symbolic::one());
        }
        return difference;
    }
    return {};
}

// Whether condition holds wherever given holds, for every value of the symbols.
bool implies(const symbolic::Condition& given, const symbolic::Condition& condition) {
    if (symbolic::eq(given, condition)) return true;
    const symbolic::Expression from = gap(given);
    const symbolic::Expression to = gap(condition);
    // If e >= 0 is given and e <= f, then f >= 0 follows. 0 < n - 1 has the margin n - 2 and 0 < n
    // has n - 1; as n - 2 <= n - 1, the first implies the second. The null tests come first
    // because at_most dereferences both expressions.
    return !from.is_null() && !to.is_null() && at_most(from, to);
}

}  // namespace

std::vector<Reach> reached_accesses(const scf::ControlFlowNode& node,
                                    const std::function<bool(const std::string&)>& wanted) {
    std::vector<Reach> reached;
    Conjunction held;
    collect_reach(node, wanted, held, reached);
    return reached;
}

bool reaches_within(const Conjunction& reply, const Conjunction& nest) {
    std::vector<symbolic::Condition> given;
    for (auto& clause : clauses_of(reply)) {
        // Only a clause of one literal is a fact by itself. "a or b" promises neither a nor b, so
        // it is left out, which can cost a proof but never fake one.
        if (clause.size() == 1) given.push_back(clause.front());
    }
    for (const auto& clause : clauses_of(nest)) {
        // One proven literal makes a whole clause true. A nest without conditions has no clauses,
        // so every reply reaches within it.
        const bool holds = std::any_of(clause.begin(), clause.end(), [&](const auto& literal) {
            return std::any_of(given.begin(), given.end(),
                               [&](const auto& g) { return implies(g, literal); });
        });
        if (!holds) return false;
    }
    return true;
}

bool at_most(const symbolic::Expression& a, const symbolic::Expression& b) {
    // Expanding cancels common terms: for n + 1 and n + 3 the difference is 2, and its sign
    // settles the question at once.
    const symbolic::Expression difference = symbolic::expand(symbolic::sub(b, a));
    if (symcore::is_a<symcore::Integer>(*difference)) {
        return symbolic::is_true(symbolic::Ge(difference, symbolic::zero()));
    }
    const auto args = [](const symbolic::Expression& e) { return e->get_args(); };
    const auto all = [](const symcore::vec_basic& list, auto&& holds) {
        return std::all_of(list.begin(), list.end(), holds);
    };
    const auto any = [](const symcore::vec_basic& list, auto&& holds) {
        return std::any_of(list.begin(), list.end(), holds);
    };
    // A Max on the left or a Min on the right is bounded exactly when all its arguments are, so
    // these two cases may also answer false.
    if (symcore::is_a<symcore::Max>(*a)) {
        return all(args(a), [&](const symbolic::Expression& x) { return at_most(x, b); });
    }
    if (symcore::is_a<symcore::Min>(*b)) {
        return all(args(b), [&](const symbolic::Expression& y) { return at_most(a, y); });
    }
    // One argument is enough here, but failing to find one proves nothing, so the code falls
    // through. min(n, 4) <= n + 1 is shown by n alone, and n <= max(0, n + 2) in the next case by
    // n + 2.
    if (symcore::is_a<symcore::Min>(*a) &&
        any(args(a), [&](const symbolic::Expression& x) { return at_most(x, b); })) {
        return true;
    }
    if (symcore::is_a<symcore::Max>(*b) &&
        any(args(b), [&](const symbolic::Expression& y) { return at_most(a, y); })) {
        return true;
    }
    return symbolic::is_true(symbolic::Le(a, b));
}

}  // namespace velk::passes::rpc
