/*
 * Lifts a block that would do the same work in every iteration of a map, or in every case of a
 * complete if-else, into the sequence around it. Each accept looks up that parent sequence and
 * then tries the child at the front and the one at the back. A candidate must first fit a shape
 * (one dereference, one reference, or one library node of a known kind); a map then asks the
 * def-use analysis whether the rest of the body disturbs it, while an if-else asks whether all
 * cases hold an equal block. Only after the last check does the builder change the tree, so a
 * refused hoist leaves it as it was. A block leaving a map that may have no iteration is put under
 * a guard that repeats the loop's first test.
 */
#include "passes/block_hoisting.h"

#include <exception>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/proven_bounds.h"
#include "analysis/scope_analysis.h"
#include "analysis/unconditional_elements.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memmove_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "targets/offloading/data_offloading_node.h"
#include "transformations/loop_hazards.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::Use;
using analysis::User;
using offloading::DataOffloadingNode;

namespace {

// Walks the range because begin and end are all it asks of it; the cost grows with the graph.
template <class Range>
std::size_t count(const Range& range) {
    std::size_t n = 0;
    for (auto it = range.begin(); it != range.end(); ++it) ++n;
    return n;
}

// The single memlet of a two-node block of that memlet type, else null.
const df::Memlet* single_memlet(const df::DataFlowGraph& graph, df::MemletType type) {
    // Two nodes joined by one memlet leave no room for other work in the block, so this memlet
    // describes all that the block does.
    if (count(graph.nodes()) != 2 || count(graph.edges()) != 1) return nullptr;
    const df::Memlet& memlet = *graph.edges().begin();
    return memlet.type() == type ? &memlet : nullptr;
}

// Null for a block without library nodes. In the hoists the shape test has already made sure that
// there is exactly one.
df::LibraryNode* first_library_node(scf::Block& block) {
    auto nodes = block.dataflow().library_nodes();
    return nodes.empty() ? nullptr : *nodes.begin();
}

// The cast to a reference throws when the node is not an access node, so pass only the end of a
// memlet that is known to be one.
const std::string& data_of(const df::DataFlowNode& node) {
    return dynamic_cast<const df::AccessNode&>(node).data();
}

// Compares dimension by dimension; two empty subsets are equal, and subsets with different numbers
// of dimensions are not.
bool equal_subsets(const symbolic::Subset& a, const symbolic::Subset& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (!symbolic::eq(a[k], b[k])) return false;
    }
    return true;
}

// The same kind of access of the same element, read as the same type: a load through
// double* and one through float* are different loads.
bool alike(const df::Memlet& a, const df::Memlet& b) {
    return a.type() == b.type() && equal_subsets(a.subset(), b.subset()) &&
           a.base_type() == b.base_type();
}

// With several memlets this is the first in graph order, and null when the node has none on that
// side.
const df::Memlet* first_in(const df::DataFlowGraph& graph, const df::DataFlowNode& node) {
    for (const df::Memlet& memlet : graph.in_edges(node)) return &memlet;
    return nullptr;
}
const df::Memlet* first_out(const df::DataFlowGraph& graph, const df::DataFlowNode& node) {
    for (const df::Memlet& memlet : graph.out_edges(node)) return &memlet;
    return nullptr;
}

// A child that may move: a block after which nothing is assigned.
scf::Block* candidate(scf::Sequence& sequence, std::size_t index) {
    auto [child, transition] = sequence.at(index);
    // The equality tests for if-else cases compare blocks alone, so assignments in a transition
    // would go uncompared.
    if (!transition.empty()) return nullptr;
    return dynamic_cast<scf::Block*>(&child);
}

// What the rest of a map body does to each name: every use of the body that is not a use of
// the block itself. The def-use graph is the one of the run's start, so blocks moved out
// earlier in the run still count: that only refuses more.
class RestOfBody {
public:
    // Users are told apart by address, not by name. With x = *p in the block and y = *p later in
    // the body, p stays listed, but only with the later read.
    RestOfBody(analysis::Users& users, const scf::Sequence& body, const scf::Block& block) {
        std::unordered_set<const User*> own;
        for (User* user : analysis::UsersView(users, block).uses()) own.insert(user);
        for (User* user : analysis::UsersView(users, body).uses()) {
            if (!own.contains(user)) by_name_[user->container()].push_back(user);
        }
    }

    // Counts a mere read too, which makes it the strictest of the three questions.
    bool uses(const std::string& name) const { return by_name_.contains(name); }
    // Writes (also into the memory a pointer points to) or moves.
    bool changes(const std::string& name) const {
        return any(name, [](const User& user) {
            return user.use() == Use::WRITE || user.use() == Use::MOVE;
        });
    }
    // Gives the container a new value as a whole: a move, or a write without a subset (for a
    // pointer, a new address, as from a Malloc; a write through it has a subset).
    bool replaces(const std::string& name) const {
        return any(name, [](const User& user) {
            if (user.use() == Use::MOVE) return true;
            if (user.use() != Use::WRITE) return false;
            for (const symbolic::Subset& subset : user.subsets()) {
                if (subset.empty()) return true;
            }
            // A write with no subset recorded at all is taken as replacing the whole container,
            // the cautious reading.
            return user.subsets().empty();
        });
    }

private:
    template <class Test>
    bool any(const std::string& name, Test test) const {
        auto it = by_name_.find(name);
        // A name that the rest of the body does not mention passes no test, so all the questions
        // about it are answered with no.
        if (it == by_name_.end()) return false;
        for (const User* user : it->second) {
            if (test(*user)) return true;
        }
        return false;
    }

    // The users belong to the analysis; an object of this class must not be kept beyond the result
    // it was built from.
    std::unordered_map<std::string, std::vector<User*>> by_name_;
};

// Names the block reads (reads and views) and names it changes (writes and moves).
struct BlockUses {
    // A name may stand in both sets, as when a block reads and writes the same container.
    std::set<std::string> read, changed;
};
// Any use that is neither a write nor a move is filed as a read, so views count as reads here.
BlockUses uses_of(analysis::Users& users, const scf::Block& block) {
    BlockUses result;
    for (User* user : analysis::UsersView(users, block).uses()) {
        if (user->use() == Use::WRITE || user->use() == Use::MOVE) {
            result.changed.insert(user->container());
        } else {
            result.read.insert(user->container());
        }
    }
    return result;
}

bool uses_symbol(const symbolic::Subset& subset, const symbolic::Symbol& symbol) {
    for (const symbolic::Expression& index : subset) {
        if (symbolic::uses(index, symbol)) return true;
    }
    return false;
}

// Whether the first test of the loop provably holds: folded to true, or every clause a < b
// (a <= b) with b - a proven at least 1 (0) from the assumptions around the loop.
bool runs_at_least_once(const symbolic::Condition& first_test,
                        const symbolic::AssumptionMap& assumptions) {
    if (symbolic::is_true(first_test)) return true;
    std::vector<symbolic::Condition> clauses;
    if (symcore::is_a<symcore::And>(*first_test)) {
        for (const auto& clause :
             static_cast<const symcore::And&>(*first_test).get_container()) {
            clauses.push_back(clause);
        }
    } else {
        clauses.push_back(first_test);
    }
    for (const symbolic::Condition& clause : clauses) {
        if (symbolic::is_true(clause)) continue;
        std::int64_t least;
        // Both forms of a test ask for the same fact: with 0 < n the gap is n and must be at least
        // 1, with 0 <= n - 1 the gap is n - 1 and must be at least 0, and either way n >= 1 has to
        // be proven.
        if (symcore::is_a<symcore::StrictLessThan>(*clause)) {
            least = 1;
        } else if (symcore::is_a<symcore::LessThan>(*clause)) {
            least = 0;
        } else {
            // Any other kind of clause counts as not proven. That is no refusal in itself:
            // leave_map answers it with a guard.
            return false;
        }
        const auto& relation = static_cast<const symcore::Relational&>(*clause);
        const symbolic::Expression gap =
            symbolic::sub(relation.get_arg2(), relation.get_arg1());
        if (!analysis::proven_at_least(gap, least, assumptions)) return false;
    }
    return true;
}

// Whether the transition's assignments and the block get in each other's way, so the block
// cannot move from before the transition to after it.
bool interferes(const scf::Transition& transition, const BlockUses& block) {
    // Take the assignment k = k + 1 and a block that reads k as its size: moved behind the
    // transition, the block would work with the new k.
    for (const auto& [symbol, value] : transition.assignments()) {
        const std::string& name = symbol->get_name();
        if (block.read.contains(name) || block.changed.contains(name)) return true;
        // Two reads of the same symbol do not disturb each other, so only what the block changes
        // matters for the assigned value.
        for (const symbolic::Symbol& atom : symbolic::atoms(value)) {
            if (block.changed.contains(atom->get_name())) return true;
        }
    }
    return false;
}

}  // namespace

BlockHoisting::BlockHoisting(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

// ---- Maps ----

bool BlockHoisting::accept(scf::Map& map) {
    auto& scopes = analysis_manager_.get<analysis::ScopeAnalysis>();
    auto* parent = dynamic_cast<scf::Sequence*>(scopes.parent_scope(&map));
    // Without a sequence around the map there is no place to put the block.
    if (parent == nullptr) return false;
    // Both results are computed before they are combined; writing the calls directly into the ||
    // would skip the back whenever the front had moved something. At most one block per end leaves
    // in one call.
    const bool front = map_invariant_front(*parent, map);
    const bool back = map_invariant_back(*parent, map);
    return front || back;
}

bool BlockHoisting::map_invariant_front(scf::Sequence& parent, scf::Map& map) {
    scf::Sequence& body = map.root();
    if (body.size() == 0) return false;
    scf::Block* block = candidate(body, 0);
    if (block == nullptr) return false;
    // A move and a view match different memlet types, so at most one of them fits the block; the
    // library node is tried last.
    if (map_invariant_move(parent, map, *block)) return true;
    if (map_invariant_view(parent, map, *block)) return true;
    return map_invariant_libnode_front(parent, map, *block);
}

bool BlockHoisting::map_invariant_back(scf::Sequence& parent, scf::Map& map) {
    scf::Sequence& body = map.root();
    // The front hoist may just have taken the only child, and body.size() - 1 would then wrap
    // around.
    if (body.size() == 0) return false;
    scf::Block* block = candidate(body, body.size() - 1);
    if (block == nullptr) return false;
    return map_invariant_libnode_back(parent, map, *block);
}

// The load counts as touching memory: when the map has no iteration p may not point to anything
// readable, so leave_map guards the block unless the first iteration is proven.
bool BlockHoisting::map_invariant_move(scf::Sequence& parent, scf::Map& map, scf::Block& block) {
    if (!is_invariant_move(map.root(), block.dataflow(), false)) return false;
    return leave_map(parent, map, block, true, true);
}

// Computing an address reads no memory, hence the last argument is false and leave_map may do
// without the guard.
bool BlockHoisting::map_invariant_view(scf::Sequence& parent, scf::Map& map, scf::Block& block) {
    if (!is_invariant_view(map.root(), block.dataflow(), map.indvar(), false)) return false;
    return leave_map(parent, map, block, true, false);
}

bool BlockHoisting::map_invariant_libnode_front(scf::Sequence& parent, scf::Map& map,
                                                scf::Block& block) {
    // Library nodes leave only a map that runs its iterations in sequence; moves and views are
    // taken out whatever the schedule.
    if (map.schedule_type().value() != "SEQUENTIAL") return false;
    if (!is_invariant_libnode(map.root(), block.dataflow(), map.indvar(), false)) return false;
    return leave_map(parent, map, block, true, true);
}

bool BlockHoisting::map_invariant_libnode_back(scf::Sequence& parent, scf::Map& map,
                                               scf::Block& block) {
    if (map.schedule_type().value() != "SEQUENTIAL") return false;
    scf::Sequence& body = map.root();
    if (!is_invariant_libnode(body, block.dataflow(), map.indvar(), false)) return false;
    // Run once after the loop instead of at the end of every iteration, the block's effect is
    // no longer seen by the iterations that follow: nothing else in the body may read what it
    // changes, and no iteration may skip it.
    auto& users = analysis_manager_.get<analysis::Users>();
    const RestOfBody rest(users, body, block);
    // This is stricter than is_invariant_libnode, which lets the rest of the body read the result.
    // If a memset of A ends the body and y = A[0] stands before it, iteration 1 reads the value
    // set by iteration 0; after the move it would still read the old one.
    for (const std::string& name : uses_of(users, block).changed) {
        if (rest.uses(name)) return false;
    }
    // A jump may leave the loop before the last block has run even once, while the moved block
    // would run all the same.
    if (analysis::may_jump_out(body)) return false;
    return leave_map(parent, map, block, false, true);
}

// Every refusal comes before the first call to the builder. front chooses the side of the map;
// memory says whether the block touches memory, in which case it must not run when the map has no
// iteration.
bool BlockHoisting::leave_map(scf::Sequence& parent, scf::Map& map, scf::Block& block, bool front,
                              bool memory) {
    auto& users = analysis_manager_.get<analysis::Users>();
    // Moved before the map, the block runs before the first test; the header must not read
    // what it changes.
    if (transformations::header_reads_changes_of(map, block, users)) return false;
    const int index = parent.index(map);
    // Tested before the cast below, which would turn a negative index into a huge position.
    if (index < 0) return false;
    scf::Transition& after = parent.at(static_cast<std::size_t>(index)).second;
    const BlockUses block_uses = uses_of(users, block);
    // Moved after the map, the block also runs after the map's transition.
    if (!front && interferes(after, block_uses)) return false;

    // For a map with i = 0 and the condition i < n this gives 0 < n, which can be evaluated
    // outside the map because i has been replaced.
    const symbolic::Condition first_test =
        symbolic::subs(map.condition(), map.indvar(), map.init());
    // The assumptions are those of the parent, where the moved block will run. Inside the body one
    // could already count on the test having held, which would prove nothing.
    auto& assumptions = analysis_manager_.get<analysis::AssumptionsAnalysis>();
    bool guarded = !runs_at_least_once(first_test, assumptions.get(parent, true));
    if (guarded && !memory) {
        // An address touches no memory, but with no iteration it would still set its pointer;
        // that matters only where the pointer is seen outside the map. (A stack block is
        // guarded like the others: its size may mean nothing when the map does not run, as
        // alloca(8 * (n - 1)) at n = 0.)
        const std::set<std::string> locals = users.locals(map);
        // With x = &A[0] and x used only inside the map, an extra run changes nothing that is
        // seen. If x is read after the map, a run at n = 0 would overwrite the value that x had
        // before.
        bool seen_outside = false;
        for (const std::string& name : block_uses.changed) {
            if (!locals.contains(name)) seen_outside = true;
        }
        guarded = seen_outside;
    }
    if (guarded && !front) {
        // The guard re-evaluates the first test after the loop.
        if (transformations::header_reads_changes_of(map, map.root(), users)) return false;
        // The guard comes after the map's transition too. With the first test 0 < n, n = 1 and the
        // assignment n = n - 1, the loop runs once, yet the guard would see 0 < 0 and drop the
        // block.
        for (const auto& [symbol, value] : after.assignments()) {
            if (symbolic::uses(first_test, symbol)) return false;
        }
    }

    scf::Sequence& body = map.root();
    const std::size_t from = front ? 0 : body.size() - 1;
    if (!guarded) {
        // With the map at position 3, a front block goes in at 3 and pushes the map to 4, while a
        // back block goes in at 4, right behind the map.
        builder_.move_child(body, from, parent, static_cast<std::size_t>(front ? index : index + 1));
        return true;
    }
    scf::IfElse& guard =
        front ? builder_.add_if_else_before(parent, map, {}, map.debug_info())
              : builder_.add_if_else_after(parent, map, {}, map.debug_info());
    // This is the only case: when the first test fails nothing runs, just as the loop would have
    // had no iteration to run the block in.
    scf::Sequence& taken = builder_.add_case(guard, first_test, map.debug_info());
    // The guard was added to the parent and not to the body, so the position taken above still
    // points at the block.
    builder_.move_child(body, from, taken);
    return true;
}

// ---- Shape and invariance ----

bool BlockHoisting::is_invariant_move(scf::Sequence& sequence, df::DataFlowGraph& graph,
                                      bool shape_only) {
    // Null also when the block holds anything besides the one load.
    const df::Memlet* memlet = single_memlet(graph, df::MemletType::Dereference_Src);
    if (memlet == nullptr) return false;
    // An if-else stops here. Its case runs the block once, so no later iteration can be disturbed;
    // what counts there is equality across the cases.
    if (shape_only) return true;
    // x = *p: the body may neither store through p nor re-point it, nor set x otherwise.
    const RestOfBody rest(analysis_manager_.get<analysis::Users>(), sequence,
                          dynamic_cast<const scf::Block&>(*graph.get_parent()));
    // The source is held to the stricter test, because a store through p can change the loaded
    // value. A store through x only changes the memory that x points to and leaves x itself alone.
    return !rest.changes(data_of(memlet->src())) && !rest.replaces(data_of(memlet->dst()));
}

bool BlockHoisting::is_invariant_view(scf::Sequence& sequence, df::DataFlowGraph& graph,
                                      const symbolic::Symbol& symbol, bool shape_only) {
    const df::Memlet* memlet = single_memlet(graph, df::MemletType::Reference);
    if (memlet == nullptr) return false;
    // x = &A[i] is a new address in each iteration. An if-else passes a null symbol, having no
    // loop variable to look for.
    if (!symbol.is_null() && uses_symbol(memlet->subset(), symbol)) return false;
    if (shape_only) return true;
    // x = &A[k]: the address stays while A is not re-pointed and k keeps its value.
    const RestOfBody rest(analysis_manager_.get<analysis::Users>(), sequence,
                          dynamic_cast<const scf::Block&>(*graph.get_parent()));
    const StructuredVELK& function = builder_.subject();
    const std::string& source = data_of(memlet->src());
    // Only a pointer can be re-pointed. The address of an element of an array stays the same
    // however often the array is written, so writes to such a source are ignored.
    if (function.exists(source) && function.type(source).type_id() == types::TypeID::Pointer &&
        rest.replaces(source)) {
        return false;
    }
    // If the body sets x = &A[0] first and x = &B[0] later, every iteration must start by setting
    // x back; after the move the second one would start with &B[0].
    if (rest.replaces(data_of(memlet->dst()))) return false;
    for (const symbolic::Expression& index : memlet->subset()) {
        for (const symbolic::Symbol& atom : symbolic::atoms(index)) {
            // With x = &A[k] and k assigned in the body, the address belongs to one value of k
            // only.
            if (rest.changes(atom->get_name())) return false;
        }
    }
    return true;
}

bool BlockHoisting::is_invariant_libnode(scf::Sequence& sequence, df::DataFlowGraph& graph,
                                         const symbolic::Symbol& symbol, bool shape_only) {
    auto nodes = graph.library_nodes();
    if (nodes.size() != 1) return false;
    df::LibraryNode* node = *nodes.begin();
    // A tasklet would be carried along without having been checked, since the tests below look
    // only at the library node and its memlets.
    if (!graph.tasklets().empty()) return false;
    // Each connector is to have its own access node: one input and one output make two. A further
    // access node would mean data flow beside the library node.
    if (graph.data_nodes().size() != node->inputs().size() + node->outputs().size()) {
        return false;
    }
    if (!is_libnode_allowed(sequence, graph, node)) return false;
    if (!symbol.is_null()) {
        // These are the symbols the node itself uses, such as those of a size; the ones in its
        // memlets' subsets are tested separately below.
        if (node->symbols().contains(symbol)) return false;
        for (const df::Memlet& memlet : graph.out_edges(*node)) {
            if (uses_symbol(memlet.subset(), symbol)) return false;
        }
        for (const df::Memlet& memlet : graph.in_edges(*node)) {
            if (uses_symbol(memlet.subset(), symbol)) return false;
        }
    }
    // As with moves and views, an if-else needs the shape only and compares the cases afterwards.
    if (shape_only) return true;
    // Nothing else in the body may write or move what the node reads or writes, nor the
    // symbols of its sizes and subsets: a memset that resets an accumulator every iteration
    // stays.
    auto& users = analysis_manager_.get<analysis::Users>();
    const auto& block = dynamic_cast<const scf::Block&>(*graph.get_parent());
    const RestOfBody rest(users, sequence, block);
    const BlockUses block_uses = uses_of(users, block);
    // The rest of the body may read the destination: at the front, each iteration still finds it
    // filled. The hoist to the back adds its own test against such reads.
    for (const auto* names : {&block_uses.read, &block_uses.changed}) {
        for (const std::string& name : *names) {
            if (rest.changes(name)) return false;
        }
    }
    return true;
}

bool BlockHoisting::is_libnode_allowed(scf::Sequence&, df::DataFlowGraph&,
                                       df::LibraryNode* library_node) {
    if (library_node == nullptr) return false;
    // A kind added here also needs a comparison in equal_libnodes; without one, no two cases
    // holding it are found equal and it only ever leaves maps.
    return dynamic_cast<stdlib::AllocaNode*>(library_node) != nullptr ||
           dynamic_cast<stdlib::MemcpyNode*>(library_node) != nullptr ||
           dynamic_cast<stdlib::MemmoveNode*>(library_node) != nullptr ||
           dynamic_cast<stdlib::MemsetNode*>(library_node) != nullptr ||
           dynamic_cast<DataOffloadingNode*>(library_node) != nullptr;
}

// ---- If-else ----

bool BlockHoisting::accept(scf::IfElse& if_else) {
    // Without proof that some case is taken, there may be a run in which none is, and the hoisted
    // block would then do work that was not done before. The test for size 0 also lets the code
    // below ask for case 0.
    if (if_else.size() == 0 || !if_else.is_proven_complete()) return false;
    auto& scopes = analysis_manager_.get<analysis::ScopeAnalysis>();
    auto* parent = dynamic_cast<scf::Sequence*>(scopes.parent_scope(&if_else));
    if (parent == nullptr) return false;
    // The front goes first. If that empties a case, the back attempt meets an empty branch and
    // refuses.
    const bool front = if_else_invariant_front(*parent, if_else);
    const bool back = if_else_invariant_back(*parent, if_else);
    return front || back;
}

bool BlockHoisting::if_else_invariant_front(scf::Sequence& parent, scf::IfElse& if_else) {
    std::vector<scf::Block*> blocks;
    for (std::size_t j = 0; j < if_else.size(); ++j) {
        scf::Sequence& branch = if_else.at(j).first;
        // One case without a matching block ends the attempt, as that path would gain work it did
        // not have.
        if (branch.size() == 0) return false;
        scf::Block* block = candidate(branch, 0);
        if (block == nullptr) return false;
        blocks.push_back(block);
    }
    scf::Sequence& first_case = if_else.at(0).first;
    scf::Block& first = *blocks[0];
    // There is no loop variable here; the null symbol makes the shape tests skip their search for
    // one.
    const symbolic::Symbol none;

    // The first case settles the shape for all. Once it matches, a different block in another case
    // is a refusal and no other shape is tried.
    if (is_invariant_move(first_case, first.dataflow(), true)) {
        for (std::size_t j = 1; j < blocks.size(); ++j) {
            if (!is_invariant_move(if_else.at(j).first, blocks[j]->dataflow(), true) ||
                !equal_moves(first, *blocks[j])) {
                return false;
            }
        }
        if (!may_leave_cases(if_else, true, false)) return false;
        if_else_extract_invariant_front(parent, if_else);
        return true;
    }
    if (is_invariant_view(first_case, first.dataflow(), none, true)) {
        for (std::size_t j = 1; j < blocks.size(); ++j) {
            if (!is_invariant_view(if_else.at(j).first, blocks[j]->dataflow(), none, true) ||
                !equal_views(first, *blocks[j])) {
                return false;
            }
        }
        if (!may_leave_cases(if_else, true, false)) return false;
        if_else_extract_invariant_front(parent, if_else);
        return true;
    }
    if (is_invariant_libnode(first_case, first.dataflow(), none, true)) {
        for (std::size_t j = 1; j < blocks.size(); ++j) {
            if (!is_invariant_libnode(if_else.at(j).first, blocks[j]->dataflow(), none, true) ||
                !equal_libnodes(first, *blocks[j])) {
                return false;
            }
        }
        // Library nodes ask for the additional check of device buffer names, as equal offloading
        // nodes may still differ in them.
        if (!may_leave_cases(if_else, true, true)) return false;
        if_else_extract_invariant_libnode_front(parent, if_else);
        return true;
    }
    return false;
}

bool BlockHoisting::if_else_invariant_back(scf::Sequence& parent, scf::IfElse& if_else) {
    std::vector<scf::Block*> blocks;
    for (std::size_t j = 0; j < if_else.size(); ++j) {
        scf::Sequence& branch = if_else.at(j).first;
        if (branch.size() == 0) return false;
        // The branch was found non-empty just above, so the subtraction cannot wrap.
        scf::Block* block = candidate(branch, branch.size() - 1);
        if (block == nullptr) return false;
        blocks.push_back(block);
    }
    const symbolic::Symbol none;
    // As with maps, only library nodes are taken from the back; moves and views are not tried
    // there.
    if (!is_invariant_libnode(if_else.at(0).first, blocks[0]->dataflow(), none, true)) {
        return false;
    }
    // Comparing with the first case is enough, because its block is the one that survives.
    for (std::size_t j = 1; j < blocks.size(); ++j) {
        if (!is_invariant_libnode(if_else.at(j).first, blocks[j]->dataflow(), none, true) ||
            !equal_libnodes(*blocks[0], *blocks[j])) {
            return false;
        }
    }
    if (!may_leave_cases(if_else, false, true)) return false;
    if_else_extract_invariant_libnode_back(parent, if_else);
    return true;
}

namespace {

// The container whose name an offloading hoist unifies across the cases: the device buffer
// copied from (device to host) or into (host to device, or allocated); "" when none.
std::string device_buffer(scf::Block& block, bool front) {
    auto* node = dynamic_cast<DataOffloadingNode*>(first_library_node(block));
    if (node == nullptr) return {};
    const df::DataFlowGraph& graph = block.dataflow();
    // A copy from the device has the device buffer on its input, a copy to the device on its
    // output; the other end is the host side, whose name has to match across the cases anyway.
    if (node->is_d2h()) {
        const df::Memlet* in = first_in(graph, *node);
        return in != nullptr ? data_of(in->src()) : std::string();
    }
    if (node->is_h2d() || (front && node->is_alloc())) {
        const df::Memlet* out = first_out(graph, *node);
        return out != nullptr ? data_of(out->dst()) : std::string();
    }
    // A node that only frees ends up here: equal_offloading_nodes already wants its names equal,
    // so there is nothing to unify.
    return {};
}

}  // namespace

// Last check before the cases are changed. It relies on the caller having found a block at the
// chosen end of every case; the casts below throw otherwise.
bool BlockHoisting::may_leave_cases(scf::IfElse& if_else, bool front, bool libnodes) {
    auto& users = analysis_manager_.get<analysis::Users>();
    std::vector<scf::Block*> blocks;
    for (std::size_t j = 0; j < if_else.size(); ++j) {
        scf::Sequence& branch = if_else.at(j).first;
        blocks.push_back(&dynamic_cast<scf::Block&>(
            branch.at(front ? 0 : branch.size() - 1).first));
    }
    if (front) {
        // Hoisted, the block runs before the conditions are tested.
        for (scf::Block* block : blocks) {
            // If the blocks load x = *p and a condition is x > 0, the hoisted load would change x
            // before the choice of the case. The changes of every block are held against the
            // conditions of all cases.
            for (const std::string& name : uses_of(users, *block).changed) {
                for (std::size_t j = 0; j < if_else.size(); ++j) {
                    if (symbolic::uses(if_else.at(j).second, name)) return false;
                }
            }
        }
    } else {
        // Hoisted, the block runs after the if-else's transition.
        scf::Sequence& parent = dynamic_cast<scf::Sequence&>(
            *analysis_manager_.get<analysis::ScopeAnalysis>().parent_scope(&if_else));
        const scf::Transition& after =
            parent.at(static_cast<std::size_t>(parent.index(if_else))).second;
        // All blocks are looked at, not just the surviving one, because device buffers may have
        // different names from case to case.
        for (scf::Block* block : blocks) {
            if (interferes(after, uses_of(users, *block))) return false;
        }
    }
    // Moves and views were compared with their container names, so nothing is renamed for them.
    if (!libnodes) return true;
    // Renaming a case's device buffer to the first case's must not touch anything else: the
    // buffer must be used in its case alone, and the first case's name not at all there.
    const std::string first_name = device_buffer(*blocks[0], front);
    if (first_name.empty()) return true;
    const StructuredVELK& function = builder_.subject();
    for (std::size_t j = 1; j < blocks.size(); ++j) {
        const std::string name = device_buffer(*blocks[j], front);
        if (name.empty()) return false;
        if (name == first_name) continue;
        // After renaming, the first case's container stands in for this one, so both must exist
        // and have the same type.
        if (!function.exists(name) || !function.exists(first_name) ||
            !(function.type(name) == function.type(first_name))) {
            return false;
        }
        const analysis::UsersView in_case(users, if_else.at(j).first);
        // If the function uses the buffer three times and this case holds two of the uses, the
        // third would keep the old name, which the hoisted block no longer serves.
        if (in_case.uses(name).size() != users.num_uses(name)) return false;
        // If the case already used the first name, renaming would turn two separate containers
        // into one.
        if (!in_case.uses(first_name).empty()) return false;
    }
    return true;
}

void BlockHoisting::if_else_extract_invariant_front(scf::Sequence& parent, scf::IfElse& if_else) {
    // Read before the move, which shifts the if-else one place on.
    const auto index = static_cast<std::size_t>(parent.index(if_else));
    builder_.move_child(if_else.at(0).first, 0, parent, index);
    // The blocks at the front of the other cases were found equal to the moved one, so they are
    // deleted and not moved.
    for (std::size_t j = 1; j < if_else.size(); ++j) builder_.remove_child(if_else.at(j).first, 0);
}

void BlockHoisting::if_else_extract_invariant_back(scf::Sequence& parent, scf::IfElse& if_else) {
    const auto index = static_cast<std::size_t>(parent.index(if_else));
    scf::Sequence& first_case = if_else.at(0).first;
    // With the if-else at position 2 the block lands at 3, directly behind it.
    builder_.move_child(first_case, first_case.size() - 1, parent, index + 1);
    for (std::size_t j = 1; j < if_else.size(); ++j) {
        scf::Sequence& branch = if_else.at(j).first;
        builder_.remove_child(branch, branch.size() - 1);
    }
}

namespace {

void unify_device_buffers(scf::IfElse& if_else, bool front) {
    auto block_of = [&](std::size_t j) -> scf::Block& {
        scf::Sequence& branch = if_else.at(j).first;
        return dynamic_cast<scf::Block&>(branch.at(front ? 0 : branch.size() - 1).first);
    };
    const std::string first_name = device_buffer(block_of(0), front);
    if (first_name.empty()) return;
    for (std::size_t j = 1; j < if_else.size(); ++j) {
        const std::string name = device_buffer(block_of(j), front);
        if (name.empty() || name == first_name) continue;
        // The whole case is renamed, not just its block. If case 0 copies into a and case 1 into
        // b, only the copy into a survives, and whatever later reads b in case 1 must read a
        // instead.
        if_else.at(j).first.replace(symbolic::symbol(name), symbolic::symbol(first_name));
    }
}

}  // namespace

void BlockHoisting::if_else_extract_invariant_libnode_front(scf::Sequence& parent,
                                                            scf::IfElse& if_else) {
    // Must come before the extraction, which removes the very blocks that the names are taken
    // from.
    unify_device_buffers(if_else, true);
    if_else_extract_invariant_front(parent, if_else);
}

void BlockHoisting::if_else_extract_invariant_libnode_back(scf::Sequence& parent,
                                                           scf::IfElse& if_else) {
    // Here the surviving copy reads the first case's buffer after the if-else, so the other cases
    // must have filled a buffer of that name before it runs.
    unify_device_buffers(if_else, false);
    if_else_extract_invariant_back(parent, if_else);
}

// ---- Equality ----

bool BlockHoisting::equal_moves(scf::Block& first, scf::Block& second) {
    const df::Memlet* m = single_memlet(first.dataflow(), df::MemletType::Dereference_Src);
    const df::Memlet* n = single_memlet(second.dataflow(), df::MemletType::Dereference_Src);
    if (m == nullptr || n == nullptr) return false;
    // alike covers type and subset only; without the names, loads through two different pointers
    // with equal subsets would pass as the same.
    return alike(*m, *n) && m->src_conn() == n->src_conn() && m->dst_conn() == n->dst_conn() &&
           data_of(m->src()) == data_of(n->src()) && data_of(m->dst()) == data_of(n->dst());
}

bool BlockHoisting::equal_views(scf::Block& first, scf::Block& second) {
    const df::Memlet* m = single_memlet(first.dataflow(), df::MemletType::Reference);
    const df::Memlet* n = single_memlet(second.dataflow(), df::MemletType::Reference);
    if (m == nullptr || n == nullptr) return false;
    return alike(*m, *n) && data_of(m->src()) == data_of(n->src()) &&
           data_of(m->dst()) == data_of(n->dst());
}

bool BlockHoisting::equal_libnodes(scf::Block& first, scf::Block& second) {
    // Asks for the same containers on every connector. Offloading nodes fail it, having no
    // comparison of their own there, and go on to the test below, which lets device buffers differ
    // in name.
    if (equal_lib_blocks(first, second)) return true;
    auto* x = dynamic_cast<DataOffloadingNode*>(first_library_node(first));
    auto* y = dynamic_cast<DataOffloadingNode*>(first_library_node(second));
    if (x == nullptr || y == nullptr) return false;
    return equal_offloading_nodes(first, x, second, y);
}

namespace {

// Memlets of a node by connector, the first memlet of a repeated connector kept.
std::map<std::string, const df::Memlet*> by_connector(const df::DataFlowGraph& graph,
                                                      const df::LibraryNode& node, bool inputs) {
    // Keyed by connector, so two graphs compare equal even if their memlets were added in a
    // different order.
    std::map<std::string, const df::Memlet*> result;
    if (inputs) {
        for (const df::Memlet& memlet : graph.in_edges(node)) {
            result.try_emplace(memlet.dst_conn(), &memlet);
        }
    } else {
        for (const df::Memlet& memlet : graph.out_edges(node)) {
            result.try_emplace(memlet.src_conn(), &memlet);
        }
    }
    return result;
}

bool same_connections(const df::DataFlowGraph& first_graph, const df::LibraryNode& first,
                      const df::DataFlowGraph& second_graph, const df::LibraryNode& second,
                      bool inputs) {
    const auto mine = by_connector(first_graph, first, inputs);
    const auto theirs = by_connector(second_graph, second, inputs);
    // With equal sizes, finding every connector of the first node in the second proves that both
    // have the same set.
    if (mine.size() != theirs.size()) return false;
    for (const auto& [connector, memlet] : mine) {
        auto it = theirs.find(connector);
        if (it == theirs.end() || !alike(*memlet, *it->second)) return false;
        const df::DataFlowNode& end = inputs ? memlet->src() : memlet->dst();
        const df::DataFlowNode& other_end = inputs ? it->second->src() : it->second->dst();
        if (data_of(end) != data_of(other_end)) return false;
    }
    return true;
}

}  // namespace

bool BlockHoisting::equal_lib_blocks(scf::Block& first, scf::Block& second) {
    df::LibraryNode* l = first_library_node(first);
    df::LibraryNode* m = first_library_node(second);
    if (l == nullptr || m == nullptr) return false;
    // Connections are compared before the nodes themselves: equal sizes mean little if the blocks
    // work on different containers.
    if (!same_connections(first.dataflow(), *l, second.dataflow(), *m, true)) return false;
    if (!same_connections(first.dataflow(), *l, second.dataflow(), *m, false)) return false;
    return equal_libnodes(l, m);
}

bool BlockHoisting::equal_libnodes(df::LibraryNode* first, df::LibraryNode* second) {
    if (first == nullptr || second == nullptr) return false;
    // The kind of the first node picks the branch; if the second is of another kind, its cast
    // gives null and the answer is no. Beyond the kind, only the node's own expressions are
    // compared, since the connections are the caller's concern.
    if (auto* a = dynamic_cast<stdlib::AllocaNode*>(first)) {
        auto* b = dynamic_cast<stdlib::AllocaNode*>(second);
        return b != nullptr && symbolic::null_safe_eq(a->size(), b->size());
    }
    if (auto* a = dynamic_cast<stdlib::MemcpyNode*>(first)) {
        auto* b = dynamic_cast<stdlib::MemcpyNode*>(second);
        return b != nullptr && symbolic::null_safe_eq(a->count(), b->count());
    }
    if (auto* a = dynamic_cast<stdlib::MemmoveNode*>(first)) {
        auto* b = dynamic_cast<stdlib::MemmoveNode*>(second);
        return b != nullptr && symbolic::null_safe_eq(a->count(), b->count());
    }
    if (auto* a = dynamic_cast<stdlib::MemsetNode*>(first)) {
        auto* b = dynamic_cast<stdlib::MemsetNode*>(second);
        return b != nullptr && symbolic::null_safe_eq(a->value(), b->value()) &&
               symbolic::null_safe_eq(a->num(), b->num());
    }
    return false;
}

bool BlockHoisting::equal_offloading_nodes(scf::Block& first_block, DataOffloadingNode* x,
                                           scf::Block& second_block, DataOffloadingNode* y) {
    if (x == nullptr || y == nullptr || !x->equal_with(*y)) return false;
    const df::DataFlowGraph& first = first_block.dataflow();
    const df::DataFlowGraph& second = second_block.dataflow();
    // Such a node names the same buffer in every case or is not equal at all, unlike a transfer,
    // where the device side may differ.
    const bool frees_only = !x->has_transfer() && x->is_free();
    // Only a pure allocation skips this part; its input is not looked at.
    if (x->has_transfer() || !x->is_alloc()) {
        const df::Memlet* m = first_in(first, *x);
        const df::Memlet* n = first_in(second, *y);
        if (m == nullptr || n == nullptr || !alike(*m, *n)) return false;
        // For a copy to the device the input is the host side: A into a and A into b count as
        // equal, A into a and B into b do not. For a copy from the device the input is the device
        // buffer, so its name is left open.
        if ((x->is_h2d() || frees_only) && data_of(m->src()) != data_of(n->src())) return false;
    }
    const df::Memlet* m = first_out(first, *x);
    const df::Memlet* n = first_out(second, *y);
    if (m == nullptr || n == nullptr || !alike(*m, *n)) return false;
    // A copy from the device writes to the host, and that destination must be the same in both
    // cases.
    if (x->is_d2h() || frees_only) return data_of(m->dst()) == data_of(n->dst());
    // For a copy to the device the output is the device buffer; may_leave_cases decides whether
    // one name can serve all the cases.
    return true;
}

}  // namespace passes
}  // namespace velk
