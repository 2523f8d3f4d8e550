// Turning a state machine into structured control flow: the structured builder's constructor
// from a VELK and the walk behind it.

#include "builder/structuring.h"

#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"

namespace velk {
namespace builder {

namespace cf = control_flow;
namespace scf = structured_control_flow;

bool post_dominates(const cf::State* a, const cf::State* b,
                    const VELK::StateMap& post_dominators) {
    if (a == b) return true;
    for (const cf::State* x = post_dominators.at(b); x != nullptr; x = post_dominators.at(x)) {
        if (x == a) return true;
    }
    return false;
}

StateSet determine_loop_nodes(const VELK& velk, const cf::State& latch, const cf::State& header) {
    StateSet loop;
    std::deque<const cf::State*> work{&latch};
    while (!work.empty()) {
        const cf::State* state = work.front();
        work.pop_front();
        if (!loop.insert(state).second) continue;
        if (state == &header) continue;
        for (const auto& edge : velk.in_edges(*state)) work.push_back(&edge.src());
    }

    const VELK::StateMap dominators = velk.dominator_tree();

    auto outside_successors = [&](const cf::State& state, StateSet& into) {
        for (const auto& edge : velk.out_edges(state)) {
            if (!loop.contains(&edge.dst())) into.insert(&edge.dst());
        }
    };
    StateSet candidates;
    outside_successors(header, candidates);
    if (candidates.empty()) outside_successors(latch, candidates);
    if (candidates.empty()) {
        for (const cf::State* state : loop) outside_successors(*state, candidates);
    }

    auto dominated_by_header = [&](const cf::State* state) {
        auto entry = dominators.find(state);
        if (entry == dominators.end()) return false;
        for (const cf::State* d = entry->second; d != nullptr;) {
            if (d == &header) return true;
            auto next = dominators.find(d);
            if (next == dominators.end()) return false;
            d = next->second;
        }
        return false;
    };

    for (bool grown = true; grown;) {
        grown = false;
        StateSet outside;
        for (const cf::State* state : loop) outside_successors(*state, outside);
        for (const cf::State* state : outside) {
            if (!candidates.contains(state) && dominated_by_header(state)) {
                loop.insert(state);
                grown = true;
            }
        }
    }
    return loop;
}

namespace {

bool has_nodes(const data_flow::DataFlowGraph& graph) { return !graph.nodes().empty(); }

bool is_return(const cf::State& state) {
    return dynamic_cast<const cf::ReturnState*>(&state) != nullptr;
}

// The walk from the start state. Regions run from an entry state up to (not including) an
// exit state; loops come from back edges, branches join at the immediate post-dominator.
//
// Wherever the shapes found would not mean what the machine means, the walk refuses instead
// of guessing: a Break must lead to the exit chosen for its own loop, a Continue to its own
// loop's header, and a loop nested in another must end inside the outer one (or return).
class Structuring {
public:
    Structuring(StructuredVELKBuilder& builder, const VELK& velk)
        : builder_(builder), velk_(velk) {}

    void traverse() {
        const cf::State& start = velk_.start_state();
        // Only read: the temporary exit vertex is gone again when the call returns.
        post_dominators_ = const_cast<VELK&>(velk_).post_dominator_tree();
        for (const cf::InterstateEdge* edge : velk_.back_edges()) continues_.insert(edge);

        // Data flow copied into blocks does not count against the guard, so large states
        // are not mistaken for a blow-up of the control flow.
        std::uint64_t states = 0;
        std::uint64_t edges = 0;
        for ([[maybe_unused]] const auto& state : velk_.states()) ++states;
        for ([[maybe_unused]] const auto& edge : velk_.edges()) ++edges;
        limit_ = 30 * (states + edges);

        loop_.reset();
        StateSet visited;
        structure_region(builder_.subject().root(), &start, nullptr, InterstateEdgeSet{}, visited,
                         false);
    }

private:
    struct Loop {
        scf::While* node;
        const cf::State* header;
        const cf::State* exit;
        const StateSet* states;
    };

    std::uint64_t control_flow_elements() const {
        return builder_.subject().element_counter() - copied_;
    }

    scf::Block& add_block(scf::Sequence& scope, const cf::State& state,
                          const cf::Assignments& assignments) {
        std::uint64_t before = builder_.subject().element_counter();
        scf::Block& block = builder_.add_block(scope, state.dataflow(), assignments,
                                               state.debug_info());
        // Everything past the block and its transition is copied data flow.
        copied_ += builder_.subject().element_counter() - before - 2;
        return block;
    }

    // The edge leaves the current loop's iteration: a Continue when it goes back to the
    // loop's header, a Break when it goes to the loop's exit; anything else would jump
    // somewhere the machine does not.
    void leave(scf::Sequence& scope, const cf::InterstateEdge& edge, bool is_continue) {
        if (!loop_) throw UnstructuredControlFlowException();
        if (is_continue) {
            if (&edge.dst() != loop_->header) throw UnstructuredControlFlowException();
            builder_.add_continue(scope, {}, edge.debug_info());
        } else {
            if (&edge.dst() != loop_->exit) throw UnstructuredControlFlowException();
            builder_.add_break(scope, {}, edge.debug_info());
        }
    }

    void structure_region(scf::Sequence& scope, const cf::State* entry, const cf::State* exit,
                          const InterstateEdgeSet& breaks, StateSet& visited, bool loop_body) {
        const cf::State* cur = entry;
        while (cur != nullptr && cur != exit) {
            if (control_flow_elements() > limit_) throw UnstructuredControlFlowException();
            if (!visited.insert(cur).second) throw UnstructuredControlFlowException();

            if (!(loop_body && cur == entry)) {
                if (const cf::State* after = structure_loop(scope, *cur, breaks, visited)) {
                    cur = after;
                    continue;
                }
            }

            const std::uint64_t out_degree = velk_.out_degree(*cur);
            if (out_degree == 0) {
                if (has_nodes(cur->dataflow())) add_block(scope, *cur, {});
                const auto* ret = dynamic_cast<const cf::ReturnState*>(cur);
                if (ret == nullptr) {
                    throw InvalidVELKException("Terminal state is not a valid State");
                }
                if (ret->is_data()) {
                    builder_.add_return(scope, ret->data(), {}, ret->debug_info());
                } else {
                    builder_.add_constant_return(scope, ret->data(), *ret->type(), {},
                                                 ret->debug_info());
                }
                return;
            }

            if (out_degree == 1) {
                const cf::InterstateEdge& edge = *velk_.out_edges(*cur).begin();
                if (!edge.is_unconditional()) throw UnstructuredControlFlowException();
                if (has_nodes(cur->dataflow()) || !edge.assignments().empty()) {
                    add_block(scope, *cur, edge.assignments());
                }
                if (continues_.contains(&edge)) {
                    leave(scope, edge, true);
                    return;
                }
                if (breaks.contains(&edge)) {
                    leave(scope, edge, false);
                    return;
                }
                cur = &edge.dst();
                continue;
            }

            if (has_nodes(cur->dataflow())) add_block(scope, *cur, {});
            const cf::State* post_dominator = post_dominators_.at(cur);
            const cf::State* join = post_dominator;
            if (post_dominator == nullptr || visited.contains(post_dominator) ||
                (exit != nullptr && post_dominates(post_dominator, exit, post_dominators_))) {
                join = exit;
            }
            scf::IfElse& branches = builder_.add_if_else(scope, {}, cur->debug_info());
            for (const auto& edge : velk_.out_edges(*cur)) {
                scf::Sequence& branch =
                    builder_.add_case(branches, edge.condition(), edge.debug_info());
                if (!edge.assignments().empty()) {
                    builder_.add_block(branch, edge.assignments(), edge.debug_info());
                }
                if (continues_.contains(&edge)) {
                    leave(branch, edge, true);
                } else if (breaks.contains(&edge)) {
                    leave(branch, edge, false);
                } else {
                    StateSet branch_visited = visited;
                    structure_region(branch, &edge.dst(), join, breaks, branch_visited, false);
                }
            }
            cur = join;
        }
    }

    // When cur heads a loop: appends the While with the loop's body and returns the state
    // after the loop; otherwise returns null and appends nothing.
    const cf::State* structure_loop(scf::Sequence& scope, const cf::State& cur,
                                    const InterstateEdgeSet& breaks, const StateSet& visited) {
        StateSet states;
        bool is_header = false;
        for (const auto& edge : velk_.in_edges(cur)) {
            if (!continues_.contains(&edge)) continue;
            is_header = true;
            states.merge(determine_loop_nodes(velk_, edge.src(), cur));
        }
        if (!is_header) return nullptr;

        std::vector<const cf::InterstateEdge*> exit_edges;
        StateSet exits;
        for (const cf::State* state : states) {
            for (const auto& edge : velk_.out_edges(*state)) {
                if (states.contains(&edge.dst()) || continues_.contains(&edge)) continue;
                exit_edges.push_back(&edge);
                exits.insert(&edge.dst());
            }
        }
        if (exits.size() > 1) {
            StateSet continuing;
            for (const cf::State* state : exits) {
                if (!is_return(*state) && velk_.out_degree(*state) > 0) continuing.insert(state);
            }
            if (continuing.size() == 1) exits = continuing;
        }
        if (exits.size() != 1) throw UnstructuredControlFlowException();
        const cf::State* exit = *exits.begin();

        // Reaching the end of an enclosing loop's body means its next iteration, so a nested
        // loop may only end inside the enclosing loop, or in a return of its own.
        if (loop_ && !loop_->states->contains(exit) &&
            (exit == loop_->exit || !is_return(*exit))) {
            throw UnstructuredControlFlowException();
        }

        // Every exit edge breaks; one that leads elsewhere than exit is refused when the walk
        // meets it, since breaking would lose where it goes.
        InterstateEdgeSet body_breaks = breaks;
        for (const cf::InterstateEdge* edge : exit_edges) body_breaks.insert(edge);

        DebugInfo debug_info = cur.debug_info();
        for (const auto& edge : velk_.in_edges(cur)) {
            debug_info = DebugInfo::merge(debug_info, edge.debug_info());
        }
        for (const cf::State* state : states) {
            debug_info = DebugInfo::merge(debug_info, state->debug_info());
        }
        for (const cf::InterstateEdge* edge : exit_edges) {
            debug_info = DebugInfo::merge(debug_info, edge->debug_info());
        }
        for (const cf::InterstateEdge* edge : breaks) {
            debug_info = DebugInfo::merge(debug_info, edge->debug_info());
        }

        scf::While& loop = builder_.add_while(scope, {}, debug_info);
        std::optional<Loop> outer = loop_;
        loop_ = Loop{&loop, &cur, exit, &states};
        StateSet body_visited = visited;
        body_visited.erase(&cur);
        structure_region(loop.root(), &cur, exit, body_breaks, body_visited, true);
        loop_ = outer;
        return exit;
    }

    StructuredVELKBuilder& builder_;
    const VELK& velk_;
    VELK::StateMap post_dominators_;
    InterstateEdgeSet continues_;
    std::optional<Loop> loop_;
    std::uint64_t limit_ = 0;
    std::uint64_t copied_ = 0;
};

}  // namespace

StructuredVELKBuilder::StructuredVELKBuilder(const VELK& velk)
    : owned_(true),
      owned_function_(
          std::make_unique<StructuredVELK>(velk.name(), velk.type(), velk.return_type())),
      function_(owned_function_.get()) {
    StructuredVELK& target = *function_;
    for (const auto& [name, definition] : velk.structures()) {
        target.structures_[name] = definition->clone();
    }
    for (const auto& [name, type] : velk.containers()) {
        target.containers_[name] = type->clone();
    }
    target.assign_lists(velk.arguments(), velk.externals());
    for (const std::string& name : velk.externals()) {
        target.linkage_types_[name] = velk.linkage_type(name);
    }
    // A GPU kernel's index symbols already carry the assumptions its constructor made.
    for (const auto& [symbol, assumption] : velk.assumptions()) {
        target.assumptions_.emplace(symbol, assumption);
    }
    target.metadata_ = velk.metadata();

    Structuring(*this, velk).traverse();
}

}  // namespace builder
}  // namespace velk
