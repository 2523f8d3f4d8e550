/*
 * Looks for containers with exactly two definitions, one dominating the other, where the later one
 * stores what is already there, and clears the access node of the later one. The inputs overloads
 * turn a definition into the set of uses it reads; Decider sets these against dominance, aliases
 * and the uses in between to judge one container at a time. run_pass gathers a Removal for each
 * container that qualifies and edits only after the last decision, because clearing a node would
 * leave the users and dominance results out of step with the graph.
 */
#include "passes/constant_propagation.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/alias_analysis.h"
#include "analysis/analysis_manager.h"
#include "analysis/dominance_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::Use;
using analysis::User;
using analysis::Users;
using analysis::UserSet;

UserSet inputs(const std::string& container, scf::Transition* transition, Users& users) {
    UserSet result;
    const symbolic::Expression& value = transition->assignments().at(symbolic::symbol(container));
    for (const symbolic::Symbol& symbol : symbolic::atoms(value)) {
        if (symbolic::is_nullptr(symbol)) continue;
        if (users.has_user(symbol->get_name(), transition, Use::READ)) {
            result.insert(users.get_user(symbol->get_name(), transition, Use::READ));
        }
    }
    return result;
}

UserSet inputs(const std::string&, df::AccessNode* node, Users& users) {
    UserSet result;
    df::DataFlowGraph& graph = node->get_parent();
    // A node nothing flows into, or one with several memlets in, yields the empty set, which
    // decide takes as a reason to keep both definitions.
    if (graph.in_degree(*node) != 1) return result;
    df::Memlet& memlet = *graph.in_edges(*node).begin();
    if (auto* tasklet = dynamic_cast<df::Tasklet*>(&memlet.src())) {
        for (df::Memlet& in : graph.in_edges(*tasklet)) {
            auto* source = dynamic_cast<df::AccessNode*>(&in.src());
            if (source == nullptr || dynamic_cast<df::ConstantNode*>(source) != nullptr) continue;
            if (users.has_user(source->data(), source, Use::READ)) {
                result.insert(users.get_user(source->data(), source, Use::READ));
            }
        }
    } else if (auto* source = dynamic_cast<df::AccessNode*>(&memlet.src())) {
        // Loading through the source pointer reads it, and taking a reference into it is a view;
        // with another memlet type the result stays empty.
        const Use use = memlet.type() == df::MemletType::Dereference_Src ? Use::READ
                        : memlet.type() == df::MemletType::Reference     ? Use::VIEW
                                                                         : Use::NOP;
        if (use != Use::NOP && users.has_user(source->data(), source, use)) {
            result.insert(users.get_user(source->data(), source, use));
        }
    }
    return result;
}

UserSet inputs(User& user, Users& users) {
    if (auto* node = dynamic_cast<df::AccessNode*>(user.element())) {
        return inputs(user.container(), node, users);
    }
    if (auto* transition = dynamic_cast<scf::Transition*>(user.element())) {
        return inputs(user.container(), transition, users);
    }
    // A caller can't tell an unsupported element from a definition that reads nothing: both give
    // the empty set.
    return {};
}

namespace {

// A second definition to remove, found again by id when the removals are made: the
// decisions are all taken on the function as the analyses saw it, before the first edit.
struct Removal {
    scf::Block* block;
    std::uint64_t access_node_id;
};

// Judges one container per decide call. The pointer members and between_ describe the pair at hand
// and are overwritten for the next one, so the helpers mean something only when called from decide
// after it has set them.
class Decider {
public:
    Decider(StructuredVELK& function, Users& users, analysis::DominanceAnalysis& dominance,
            const analysis::AliasAnalysis& aliases)
        : function_(function), users_(users), dominance_(dominance), aliases_(aliases) {}

    std::optional<Removal> decide(const std::string& container);

private:
    // Equal index expressions in both subsets, none of whose symbols is written (or moved,
    // or viewed) on the way from first to second.
    bool same_place(const symbolic::Subset& a, const symbolic::Subset& b) const;
    // The two access nodes are written by the same operation: the same tasklet code reading
    // the same literals and the same elements connector by connector, or the same reference
    // or dereference of the same element; every memlet alike in base and result type.
    bool same_producer(const df::AccessNode& a, const df::AccessNode& b) const;
    bool same_memlet_types(const df::Memlet& a, const df::Memlet& b) const;
    // The input keeps its value from first to second.
    bool unchanged(User& input, const UserSet& second_inputs) const;

    StructuredVELK& function_;
    Users& users_;
    analysis::DominanceAnalysis& dominance_;
    const analysis::AliasAnalysis& aliases_;
    User* first_ = nullptr;
    User* second_ = nullptr;
    df::AccessNode* first_node_ = nullptr;
    df::AccessNode* second_node_ = nullptr;
    UserSet between_;
};

std::optional<Removal> Decider::decide(const std::string& container) {
    // A taken address lets the container change through a pointer that no write of its own
    // shows; a pointer into what it holds (one of unknown origin too), its elements.
    if (users_.num_views(container) > 0) return std::nullopt;
    const auto& writes = users_.writes(container);
    const auto& moves = users_.moves(container);
    const analysis::UserList* pair = nullptr;
    // Two writes store elements, which another pointer might also change, hence the alias test.
    // Two moves set the pointer itself, and the view check above already rules out a change
    // through its address.
    if (writes.size() == 2 && moves.empty() && !aliases_.has_aliases(container)) {
        pair = &writes;
    }
    if (moves.size() == 2 && writes.empty()) pair = &moves;
    if (pair == nullptr) return std::nullopt;

    User* u0 = (*pair)[0];
    User* u1 = (*pair)[1];
    // When neither use dominates the other, as with writes in two cases of an if-else, this picks
    // u1 as first_ and the dominance test below then rejects the pair.
    first_ = dominance_.dominates(*u0, *u1) ? u0 : u1;
    second_ = first_ == u0 ? u1 : u0;
    if (!dominance_.dominates(*first_, *second_)) return std::nullopt;
    first_node_ = dynamic_cast<df::AccessNode*>(first_->element());
    second_node_ = dynamic_cast<df::AccessNode*>(second_->element());
    if (first_node_ == nullptr || second_node_ == nullptr) return std::nullopt;

    // Has to come before the first same_place call, which searches this set for changes to index
    // symbols.
    between_ = users_.all_uses_between(*first_, *second_);
    if (first_->subsets().size() != 1 || second_->subsets().size() != 1) return std::nullopt;
    if (!same_place(first_->subsets()[0], second_->subsets()[0])) return std::nullopt;

    UserSet in1 = inputs(*first_, users_);
    UserSet in2 = inputs(*second_, users_);
    // An empty set leaves nothing to prove unchanged, so the pair stays: a tasklet that only
    // stores the literal 5 has no inputs here, even when both definitions do the same.
    if (in1.empty() || in2.size() != in1.size()) return std::nullopt;
    if (!same_producer(*first_node_, *second_node_)) return std::nullopt;
    for (User* input : in1) {
        // A definition that reads its own container is out, since the first write changes the
        // operand of the second: x = x + 1 run twice from 3 stores 4 and then 5, with identical
        // code.
        if (input->container() == container || !unchanged(*input, in2)) return std::nullopt;
    }
    auto* block = dynamic_cast<scf::Block*>(second_node_->get_parent().get_parent());
    if (block == nullptr) return std::nullopt;
    return Removal{block, second_node_->element_id()};
}

bool Decider::same_place(const symbolic::Subset& a, const symbolic::Subset& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t d = 0; d < a.size(); ++d) {
        if (!symbolic::eq(a[d], b[d])) return false;
        for (const User* user : between_) {
            if (user->use() == Use::READ || user->use() == Use::NOP) continue;
            // Equal expressions name the same element only while their symbols hold still: if i
            // goes from 2 to 3 in between, A[i] is element 2 at first_ and element 3 at second_.
            if (symbolic::uses(a[d], user->container())) return false;
        }
    }
    return true;
}

bool Decider::same_memlet_types(const df::Memlet& a, const df::Memlet& b) const {
    return a.type() == b.type() && a.src_conn() == b.src_conn() && a.dst_conn() == b.dst_conn() &&
           a.base_type() == b.base_type() &&
           a.result_type(function_) == b.result_type(function_);
}

bool Decider::same_producer(const df::AccessNode& a, const df::AccessNode& b) const {
    const df::DataFlowGraph& ga = a.get_parent();
    const df::DataFlowGraph& gb = b.get_parent();
    if (ga.in_degree(a) != 1 || gb.in_degree(b) != 1) return false;
    const df::Memlet& ma = *ga.in_edges(a).begin();
    const df::Memlet& mb = *gb.in_edges(b).begin();
    if (!same_memlet_types(ma, mb)) return false;

    if (const auto* source_a = dynamic_cast<const df::AccessNode*>(&ma.src())) {
        const auto* source_b = dynamic_cast<const df::AccessNode*>(&mb.src());
        // The element referenced or loaded isn't compared here; decide leaves that to unchanged,
        // which compares the subsets of the two inputs.
        return source_b != nullptr && source_a->data() == source_b->data() &&
               dynamic_cast<const df::ConstantNode*>(source_a) == nullptr &&
               dynamic_cast<const df::ConstantNode*>(source_b) == nullptr;
    }
    const auto* ta = dynamic_cast<const df::Tasklet*>(&ma.src());
    const auto* tb = dynamic_cast<const df::Tasklet*>(&mb.src());
    // The degree must match the number of inputs on both sides, so that each input has a memlet to
    // compare; a tasklet with two inputs and one memlet is turned down.
    if (ta == nullptr || tb == nullptr || ta->code() != tb->code() ||
        ta->inputs().size() != tb->inputs().size() ||
        ga.in_degree(*ta) != ta->inputs().size() || gb.in_degree(*tb) != tb->inputs().size()) {
        return false;
    }
    // Pairing by connector respects operand order: a - b and b - a read the same containers, but
    // the first pair is then a against b and the names differ.
    const auto ins_a = ga.in_edges_by_connector(*ta);
    const auto ins_b = gb.in_edges_by_connector(*tb);
    for (std::size_t k = 0; k < ins_a.size(); ++k) {
        const df::Memlet* ia = ins_a[k];
        const df::Memlet* ib = ins_b[k];
        if (ia == nullptr || ib == nullptr || !same_memlet_types(*ia, *ib)) return false;
        const auto* na = dynamic_cast<const df::AccessNode*>(&ia->src());
        const auto* nb = dynamic_cast<const df::AccessNode*>(&ib->src());
        if (na == nullptr || nb == nullptr || na->data() != nb->data()) return false;
        const auto* ca = dynamic_cast<const df::ConstantNode*>(na);
        const auto* cb = dynamic_cast<const df::ConstantNode*>(nb);
        if ((ca == nullptr) != (cb == nullptr)) return false;
        if (ca != nullptr) {
            // The literals already agree in text, so only the type is left to compare. A literal
            // has no read user and skips the checks below.
            if (!(ca->type() == cb->type())) return false;
            continue;
        }
        // Every element read is a read user, which the checks of the inputs then look at.
        if (!users_.has_user(na->data(), na, Use::READ) ||
            !users_.has_user(nb->data(), nb, Use::READ) ||
            !same_place(ia->subset(), ib->subset())) {
            return false;
        }
    }
    return true;
}

bool Decider::unchanged(User& input, const UserSet& second_inputs) const {
    const std::string& name = input.container();
    // A pointer that may point into what it holds may change its elements anywhere.
    if (input.use() == Use::READ && aliases_.has_aliases(name)) return false;
    // Each write or move of the input must dominate first_. As first_ dominates second_, a path
    // that returns to such a write, in a loop for instance, has to pass first_ again before it
    // reaches second_, so the two still see the same value. An input that nothing in the function
    // writes passes.
    for (const analysis::UserList* list : {&users_.writes(name), &users_.moves(name)}) {
        for (User* write : *list) {
            if (!dominance_.dominates(*write, *first_)) return false;
        }
    }
    // A view of the input may only be the definition itself (a reference taken twice).
    for (User* view : users_.views(name)) {
        auto* node = dynamic_cast<df::AccessNode*>(view->element());
        if (node == nullptr) return false;
        for (const df::Memlet& memlet : node->get_parent().out_edges(*node)) {
            if (&memlet.dst() != first_node_ && &memlet.dst() != second_node_) return false;
        }
    }
    // Only the first use of the same container is taken. For A[i] + A[j] that can be the other
    // element; the subsets then differ and the pair is kept, which costs a removal but not
    // correctness.
    User* match = nullptr;
    for (User* candidate : second_inputs) {
        if (candidate->container() == name) {
            match = candidate;
            break;
        }
    }
    if (match == nullptr) return false;
    if (input.subsets().size() != 1 || match->subsets().size() != 1) return false;
    return same_place(input.subsets()[0], match->subsets()[0]);
}

}  // namespace

bool ConstantPropagation::run_pass(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager) {
    StructuredVELK& function = builder.subject();
    auto& users = analysis_manager.get<Users>();
    auto& dominance = analysis_manager.get<analysis::DominanceAnalysis>();

    Decider decider(function, users, dominance, analysis_manager.get<analysis::AliasAnalysis>());
    std::vector<Removal> removals;
    for (const auto& [container, type] : function.containers()) {
        if (auto removal = decider.decide(container)) removals.push_back(*removal);
    }

    bool applied = false;
    for (const Removal& removal : removals) {
        for (df::AccessNode* node : removal.block->dataflow().data_nodes()) {
            // An id that is no longer found, its node having gone with an earlier clearing, is
            // passed over and doesn't count as a change.
            if (node->element_id() != removal.access_node_id) continue;
            builder.clear_node(*removal.block, *node);
            applied = true;
            // Leaving at once keeps the loop from going on over nodes that clear_node may have
            // destroyed.
            break;
        }
    }
    return applied;
}

}  // namespace passes
}  // namespace velk
