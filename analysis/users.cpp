/*
 * Turns a control-flow tree into a def-use graph and answers queries on it. run() has Traversal
 * walk the tree, creating users and collecting edges as pairs of indices. It then finds the one
 * source, joins several sinks into one, packs the edges into flat adjacency arrays and fills the
 * lists per container. Walks follow the arrays, while lookups read the lists or the property
 * table, so run() has to come before the queries. A user's index is its slot in users_, which ties
 * edges, arrays and sorted results together.
 */
#include "analysis/users.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "analysis/users_view.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

// The message std::unordered_map::at gives, which callers of these lookups expect.
[[noreturn]] void missing() { throw std::out_of_range("unordered_map::at"); }

// Elements are told apart by id, not by address. All ones stands for no element; operator== tests
// for null separately, so an element that carried that id would still not match.
std::uint64_t id_of(const Element* element) {
    return element ? element->element_id() : ~std::uint64_t{0};
}

}  // namespace

bool Users::UserProps::operator==(const UserProps& other) const {
    return container == other.container && (element == nullptr) == (other.element == nullptr) &&
           id_of(element) == id_of(other.element) && use == other.use &&
           is_init == other.is_init && is_condition == other.is_condition &&
           is_update == other.is_update;
}

// Hashes the fields that operator== compares, the element again through id_of. A field hashed here
// but left out of the comparison would give equal keys different hashes, and find_by_props() would
// miss registered users.
std::size_t Users::UserPropsHash::operator()(const UserProps& props) const {
    std::size_t seed = 0;
    auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::string_view>{}(props.container));
    combine(std::hash<std::uint64_t>{}(id_of(props.element)));
    combine(static_cast<std::size_t>(props.use));
    combine(props.is_init);
    combine(props.is_condition);
    combine(props.is_update);
    return seed;
}

// Builds the graph from the tree, in program order. Loops keep a frame that collects the jumps
// of their body; the jump edges go in once the loop's exit and test exist.
class Users::Traversal {
public:
    explicit Traversal(Users& users) : users_(users) {}

    // The first and last user of what the node gave; a null last user when control does not
    // go on after the node (a Return).
    std::pair<User*, User*> traverse(scf::ControlFlowNode& node);

private:
    struct LoopFrame {
        std::vector<User*> breaks;
        std::vector<User*> continues;
    };

    // Chains the users of a block's dataflow into one line and returns its two ends. Both are null
    // when the graph yields no user, and the caller then links the block's entry straight to its
    // exit.
    std::pair<User*, User*> traverse(data_flow::DataFlowGraph& graph);

    // NOP users are registered only as vertices: the lookup by properties never finds them.
    User& make_nop(Element* element) {
        auto user = std::make_unique<User>(nullptr, std::string(), element, Use::NOP);
        return users_.own(std::move(user));
    }
    User& make(const std::string& container, Element* element, Use use) {
        auto user = std::make_unique<User>(nullptr, container, element, use);
        // Taken before the move, which empties the pointer but leaves the object where it is.
        User& made = *user;
        users_.add_user(std::move(user));
        return made;
    }
    // The flag of the header part goes into the key, so a read of i in the condition and one in
    // the update of the same loop stay separate entries in the property table.
    User& make_for(const std::string& container, scf::StructuredLoop& loop, Use use, bool is_init,
                   bool is_condition, bool is_update) {
        auto user = std::make_unique<ForUser>(nullptr, container, &loop, use, is_init,
                                              is_condition, is_update);
        User& made = *user;
        users_.add_user(std::move(user));
        return made;
    }
    // Notes the pair only; run() builds the adjacency once all users exist. Both users must be
    // registered already, because own() is what assigns their index.
    void edge(const User& from, const User& to) {
        users_.edges_.emplace_back(static_cast<std::uint32_t>(from.index()),
                                   static_cast<std::uint32_t>(to.index()));
    }
    // Links user after the chain's end and makes it the new end.
    void append(User*& end, User& user) {
        // A null end means the chain starts here, so its first user gets no incoming edge from
        // this call.
        if (end) edge(*end, user);
        end = &user;
    }
    void set_bounds(const scf::ControlFlowNode& node, User& entry, User& exit) {
        users_.bounds_[&node] = {&entry, &exit};
    }
    // The node and everything below it get no users: nothing reaches them.
    void mark_unreachable(const scf::ControlFlowNode& node);

    Users& users_;
    // Innermost loop last, so that a Break or Continue is put down to the loop that directly
    // encloses it.
    std::vector<LoopFrame> loops_;
    // Symbols already read by the current transition, if-else or memlet: a handful as a rule,
    // kept in a hash set once there are more (one transition may read thousands).
    std::vector<std::string> seen_;
    std::unordered_set<std::string> seen_many_;
    // True when the name has not come up since forget_seen(). The 17th distinct name copies the
    // list into the set; from then on the set alone is asked and extended.
    bool first_time(const std::string& name) {
        if (!seen_many_.empty()) return seen_many_.insert(name).second;
        if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) return false;
        seen_.push_back(name);
        if (seen_.size() > 16) seen_many_.insert(seen_.begin(), seen_.end());
        return true;
    }
    // Needed before each transition, if-else and memlet: a name left from the one before would
    // count as already read, and its READ user would be missing.
    void forget_seen() {
        seen_.clear();
        if (!seen_many_.empty()) seen_many_ = {};
    }
};

void Users::Traversal::mark_unreachable(const scf::ControlFlowNode& node) {
    // Lets bounds() tell a node cut off by a Return, for which it answers false, from a node it
    // knows nothing of, for which it throws.
    users_.unreachable_.insert(&node);
    if (auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) mark_unreachable(sequence->at(i).first);
    } else if (auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) mark_unreachable(if_else->at(i).first);
    } else if (auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        mark_unreachable(while_loop->root());
    } else if (auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        mark_unreachable(loop->root());
    }
}

// Encloses the users of a compound node between an entry and an exit, so that the parent can link
// it by those two alone. Users are created in the order the tree is walked, and uses() relies on
// that when it sorts by index.
std::pair<User*, User*> Users::Traversal::traverse(scf::ControlFlowNode& node) {
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        User& entry = make_nop(block);
        User& exit = make_nop(block);
        set_bounds(*block, entry, exit);
        auto [first, last] = traverse(block->dataflow());
        if (first) {
            edge(entry, *first);
            edge(*last, exit);
        } else {
            edge(entry, exit);
        }
        return {&entry, &exit};
    }

    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        User& entry = make_nop(sequence);
        User* end = &entry;
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            auto [first, last] = traverse(child);
            edge(*end, *first);
            if (!last) {
                // After a Return: neither the transition nor the later children run.
                for (std::size_t j = i + 1; j < sequence->size(); ++j) {
                    mark_unreachable(sequence->at(j).first);
                }
                break;
            }
            end = last;
            // All reads of a transition come before all its writes.
            forget_seen();
            // For x = y + 1 and z = x in one transition, y and x are both read before x and z are
            // written. The read of x is therefore reached by definitions from before the
            // transition, not by the one in it.
            for (const auto& [lhs, rhs] : transition.assignments()) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(rhs)) {
                    if (symbolic::is_pointer(symbol) || !first_time(symbol->get_name())) continue;
                    append(end, make(symbol->get_name(), &transition, Use::READ));
                }
            }
            for (const auto& [lhs, rhs] : transition.assignments()) {
                append(end, make(lhs->get_name(), &transition, Use::WRITE));
            }
        }
        User& exit = make_nop(sequence);
        set_bounds(*sequence, entry, exit);
        // After a Return, end is still the user that led to it, so this edge passes by the Return.
        // Without it the exit would have no predecessor, and run() would reject it as a second
        // source.
        edge(*end, exit);
        return {&entry, &exit};
    }

    if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        User& entry = make_nop(if_else);
        // The point where the cases part: the last condition read, or the entry when no condition
        // has a symbol. All conditions are read up front and share their symbols, so x > 0 and x <
        // y give one read of x and one of y.
        User* fork = &entry;
        forget_seen();
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            for (const symbolic::Symbol& symbol : symbolic::atoms(if_else->at(i).second)) {
                if (!first_time(symbol->get_name())) continue;
                append(fork, make(symbol->get_name(), if_else, Use::READ));
            }
        }
        User* exit = nullptr;
        // Created when the first edge into it is due, which places its index after the first
        // case's users.
        auto exit_user = [&]() -> User& {
            if (!exit) exit = &make_nop(if_else);
            return *exit;
        };
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            auto [first, last] = traverse(if_else->at(i).first);
            edge(*fork, *first);
            if (last) edge(*last, exit_user());
        }
        // When the cases do not cover everything, control may skip them all and go from the
        // conditions straight to the exit.
        if (!if_else->is_complete()) edge(*fork, exit_user());
        // Cases are sequences, which always go on, so some case reached the exit.
        set_bounds(*if_else, entry, exit_user());
        return {&entry, exit};
    }

    if (auto* while_loop = dynamic_cast<scf::While*>(&node)) {
        User& entry = make_nop(while_loop);
        // Opened before the body so that its jumps find this loop, and popped after it so that
        // later jumps go to the loop outside.
        loops_.emplace_back();
        auto [first, last] = traverse(while_loop->root());
        User& exit = make_nop(while_loop);
        set_bounds(*while_loop, entry, exit);
        edge(entry, *first);
        if (last) edge(*last, exit);
        // The body may not run at all, so the exit has to be reachable without it.
        edge(entry, exit);
        // The way round the loop leads through the exit back to the entry, so a walk from a use
        // late in the body also meets those early in it.
        edge(exit, entry);
        LoopFrame frame = std::move(loops_.back());
        loops_.pop_back();
        for (User* jump : frame.breaks) edge(*jump, exit);
        for (User* jump : frame.continues) edge(*jump, entry);
        return {&entry, &exit};
    }

    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        User& entry = make_nop(loop);
        // Created ahead of the header, since the condition reads link to it as they are made.
        User& exit = make_nop(loop);
        set_bounds(*loop, entry, exit);
        loops_.emplace_back();
        User* end = &entry;
        for (const symbolic::Symbol& symbol : symbolic::atoms(loop->init())) {
            append(end, make_for(symbol->get_name(), *loop, Use::READ, true, false, false));
        }
        User& init_write =
            make_for(loop->indvar()->get_name(), *loop, Use::WRITE, true, false, false);
        append(end, init_write);
        // The loop may end at its condition, so each read here has an edge to the exit. For i < N
        // the two reads form a chain, both are linked to the exit, and the later one becomes test,
        // from which the body is entered.
        for (const symbolic::Symbol& symbol : symbolic::atoms(loop->condition())) {
            User& read = make_for(symbol->get_name(), *loop, Use::READ, false, true, false);
            edge(read, exit);
            append(end, read);
        }
        User& test = *end;
        // A condition without symbols (false, 3 < 2) may still end the loop before its body.
        if (&test == &init_write) edge(test, exit);
        auto [first, last] = traverse(loop->root());
        edge(test, *first);
        end = last;
        for (const symbolic::Symbol& symbol : symbolic::atoms(loop->update())) {
            append(end, make_for(symbol->get_name(), *loop, Use::READ, false, false, true));
        }
        // A second write of the induction variable, apart from the one in the init; the flag keeps
        // the two distinct although they share container, element and use.
        append(end, make_for(loop->indvar()->get_name(), *loop, Use::WRITE, false, false, true));
        edge(*end, exit);
        // Closes the cycle, so that uses at the end of the body reach those at its start.
        edge(exit, test);
        LoopFrame frame = std::move(loops_.back());
        loops_.pop_back();
        for (User* jump : frame.breaks) edge(*jump, exit);
        for (User* jump : frame.continues) edge(*jump, test);
        return {&entry, &exit};
    }

    if (dynamic_cast<scf::Continue*>(&node) || dynamic_cast<scf::Break*>(&node)) {
        // One user serves as both bounds. It is also returned as the last user, so the surrounding
        // sequence links what follows it in addition to the jump edge.
        User& jump = make_nop(&node);
        set_bounds(node, jump, jump);
        // Outside every loop there is nowhere to jump: it only falls through.
        if (!loops_.empty()) {
            auto& targets = dynamic_cast<scf::Break*>(&node) ? loops_.back().breaks
                                                             : loops_.back().continues;
            targets.push_back(&jump);
        }
        return {&jump, &jump};
    }

    if (auto* ret = dynamic_cast<scf::Return*>(&node)) {
        // Only a named container that is returned counts as a read; any other Return still gets a
        // structural user, so that it has a place in the graph.
        User& user = ret->is_data() && !ret->data().empty() ? make(ret->data(), ret, Use::READ)
                                                           : make_nop(ret);
        set_bounds(*ret, user, user);
        // The null tells the enclosing sequence to stop. No edge leaves the Return, which makes it
        // a sink.
        return {&user, nullptr};
    }

    throw std::invalid_argument("Invalid control flow node type");
}

namespace {

// Whether the container names the null pointer. Refuses the names no symbol may have, as making
// a symbol of it would.
bool is_null_pointer(const std::string& container) {
    // Built once, as the test runs for each access node met.
    static const std::string null_pointer = symbolic::__nullptr__()->get_name();
    if (container == "null" || container == "NULL" || container == "nullptr") {
        symbolic::symbol(container);  // throws
    }
    return container == null_pointer;
}

}  // namespace

std::pair<User*, User*> Users::Traversal::traverse(data_flow::DataFlowGraph& graph) {
    User* first = nullptr;
    User* end = nullptr;
    auto chain = [&](User& user) {
        append(end, user);
        if (!first) first = &user;
    };
    // Topological order puts the users of a producer before those of its consumers. A memlet's
    // index reads are added with its source node, so for a value stored to A[i] the read of i
    // precedes the write of A.
    for (data_flow::DataFlowNode* node : graph.topological_sort()) {
        if (dynamic_cast<data_flow::ConstantNode*>(node)) continue;
        if (auto* access = dynamic_cast<data_flow::AccessNode*>(node)) {
            if (!is_null_pointer(access->data())) {
                // A node with memlets on both sides gets two users, the incoming one first,
                // because what the block stores there is read from it afterwards. A node without
                // memlets gets none.
                if (graph.in_degree(*access) > 0) {
                    Use use = Use::WRITE;
                    // A user has a single Use, so one reference or dereference among the incoming
                    // memlets makes the whole node a MOVE. The outgoing side follows the same rule
                    // with VIEW.
                    for (const data_flow::Memlet& memlet : graph.in_edges(*access)) {
                        auto type = memlet.type();
                        if (type == data_flow::MemletType::Reference ||
                            type == data_flow::MemletType::Dereference_Src) {
                            use = Use::MOVE;
                        }
                    }
                    chain(make(access->data(), access, use));
                }
                if (graph.out_degree(*access) > 0) {
                    Use use = Use::READ;
                    for (const data_flow::Memlet& memlet : graph.out_edges(*access)) {
                        auto type = memlet.type();
                        if (type == data_flow::MemletType::Reference ||
                            type == data_flow::MemletType::Dereference_Dst) {
                            use = Use::VIEW;
                        }
                    }
                    chain(make(access->data(), access, use));
                }
            }
        } else if (auto* library_node = dynamic_cast<data_flow::LibraryNode*>(node)) {
            for (const symbolic::Symbol& symbol : library_node->symbols()) {
                chain(make(symbol->get_name(), library_node, Use::READ));
            }
        }
        // Done for computing nodes and null-pointer accesses as well, so their index symbols are
        // recorded even if the node itself gave no user.
        for (data_flow::Memlet& memlet : graph.out_edges(*node)) {
            // Each memlet is an element with reads of its own: the subset i, i + 1 gives one read
            // of i, but two memlets that both use i give two.
            forget_seen();
            for (const symbolic::Expression& index : memlet.subset()) {
                // The common indices, a number or one symbol, need no walk of the expression.
                if (symcore::is_a<symcore::Integer>(*index)) continue;
                if (symcore::is_a<symcore::Symbol>(*index)) {
                    const std::string& name =
                        static_cast<const symcore::Symbol&>(*index).get_name();
                    if (first_time(name)) chain(make(name, &memlet, Use::READ));
                    continue;
                }
                for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                    if (!first_time(symbol->get_name())) continue;
                    chain(make(symbol->get_name(), &memlet, Use::READ));
                }
            }
        }
    }
    return {first, end};
}

Users::Users(StructuredVELK& function) : Users(function, function.root()) {}

// Limits the graph to the subtree of node. Only its address is kept, so node has to be alive
// whenever run() is called.
Users::Users(StructuredVELK& function, scf::ControlFlowNode& node)
    : Analysis(function), node_(&node) {}

Users::~Users() = default;

// Takes ownership and sets the index to the slot the user is about to fill, by which run() turns
// edges back into users. The vertex handle is the user's own address, which stays put as the
// vector grows because the vector holds pointers.
User& Users::own(std::unique_ptr<User> user) {
    User& owned = *user;
    owned.index_ = users_.size();
    owned.vertex_ = &owned;
    users_.push_back(std::move(user));
    return owned;
}

void Users::add_user(std::unique_ptr<User> user) {
    bool is_init = false, is_condition = false, is_update = false;
    if (auto* for_user = dynamic_cast<ForUser*>(user.get())) {
        // A header use must belong to a loop and name at least one part of its header, or it could
        // not be given a key.
        if (!dynamic_cast<scf::StructuredLoop*>(for_user->element()) ||
            !(for_user->is_init_ || for_user->is_condition_ || for_user->is_update_)) {
            throw std::invalid_argument("Invalid user type");
        }
        // If several flags are set, the first of init, condition and update wins, on the user and
        // in the key alike: condition together with update is registered as condition.
        is_init = for_user->is_init_;
        is_condition = !is_init && for_user->is_condition_;
        is_update = !is_init && !is_condition;
        for_user->is_init_ = is_init;
        for_user->is_condition_ = is_condition;
        for_user->is_update_ = is_update;
    }
    User& registered = own(std::move(user));
    insert_by_props(registered, UserProps{registered.container(), registered.element(),
                                          registered.use(), is_init, is_condition, is_update});
}

namespace {

// Rebuilds the key from the user, so that a slot of the table needs no more than a hash and a
// pointer. The flags are false for a user that is not in a loop header.
Users::UserProps props_of(const User& user) {
    auto* for_user = dynamic_cast<const ForUser*>(&user);
    return {user.container(),
            user.element(),
            user.use(),
            for_user && for_user->is_init(),
            for_user && for_user->is_condition(),
            for_user && for_user->is_update()};
}

}  // namespace

// Probes one slot after another from where the hash points. The mask works because the size is 64
// doubled some number of times, thus a power of two, and the search ends because at least half the
// slots are empty. The hash is compared first, which avoids rebuilding a key for a mere collision
// of slots.
User* Users::find_by_props(const UserProps& props) const {
    if (users_by_props_.empty()) return nullptr;
    const std::size_t hash = UserPropsHash{}(props);
    const std::size_t mask = users_by_props_.size() - 1;
    for (std::size_t i = hash & mask; users_by_props_[i].user; i = (i + 1) & mask) {
        const PropsSlot& slot = users_by_props_[i];
        if (slot.hash == hash && props_of(*slot.user) == props) return slot.user;
    }
    return nullptr;
}

void Users::insert_by_props(User& user, const UserProps& props) {
    if (find_by_props(props)) return;  // the first user keeps the entry
    // Keeps the table at most half full. An empty table gets 64 slots; there the 33rd entry gives
    // 66 > 64 and doubles it to 128.
    if (2 * (props_count_ + 1) > users_by_props_.size()) {
        // Built at the new size and swapped in, so that old then holds the former slots. They have
        // to be placed again because the mask has changed, but their stored hashes are reused.
        std::vector<PropsSlot> old(std::max<std::size_t>(64, 2 * users_by_props_.size()));
        old.swap(users_by_props_);
        const std::size_t mask = users_by_props_.size() - 1;
        for (const PropsSlot& slot : old) {
            if (!slot.user) continue;
            std::size_t i = slot.hash & mask;
            while (users_by_props_[i].user) i = (i + 1) & mask;
            users_by_props_[i] = slot;
        }
    }
    const std::size_t hash = UserPropsHash{}(props);
    const std::size_t mask = users_by_props_.size() - 1;
    std::size_t i = hash & mask;
    while (users_by_props_[i].user) i = (i + 1) & mask;
    users_by_props_[i] = {hash, &user};
    ++props_count_;
}

// Starts by destroying the previous users, so pointers and lists obtained from an earlier run must
// not be used afterwards.
void Users::run(AnalysisManager&) {
    users_.clear();
    edges_.clear();
    out_offsets_.clear();
    in_offsets_.clear();
    out_targets_.clear();
    in_sources_.clear();
    source_ = sink_ = nullptr;
    bounds_.clear();
    unreachable_.clear();
    users_by_props_.clear();
    props_count_ = 0;
    container_uses_.clear();

    Traversal(*this).traverse(*node_);
    if (users_.empty()) return;

    std::vector<std::uint32_t> in_degree(users_.size()), out_degree(users_.size());
    for (auto [from, to] : edges_) {
        ++out_degree[from];
        ++in_degree[to];
    }
    // Exactly one user may lack a predecessor: the place where forward walks begin. A second one
    // would head a part that no path from the first enters.
    for (const auto& user : users_) {
        if (in_degree[user->index()] != 0) continue;
        if (source_) throw InvalidVELKException("Users Analysis: Non-unique source node");
        source_ = user.get();
    }
    if (!source_) throw InvalidVELKException("Users Analysis: No source node");

    // A Return has no successor, so a function with an early Return has at least two sinks, the
    // Return and the exit of its root.
    std::vector<User*> sinks;
    for (const auto& user : users_) {
        if (out_degree[user->index()] == 0) sinks.push_back(user.get());
    }
    if (sinks.empty()) throw InvalidVELKException("Users Analysis: No sink node");
    if (sinks.size() == 1) {
        sink_ = sinks.front();
    } else {
        // Registered with own() and not add_user(), since it stands for no use that a lookup by
        // properties should find.
        sink_ = &own(std::make_unique<User>(nullptr, std::string(), nullptr, Use::NOP));
        for (User* sink : sinks) {
            edges_.emplace_back(static_cast<std::uint32_t>(sink->index()),
                                static_cast<std::uint32_t>(sink_->index()));
        }
    }

    // Flat adjacency, each list in the order its edges were added.
    const std::size_t n = users_.size();
    out_offsets_.assign(n + 1, 0);
    in_offsets_.assign(n + 1, 0);
    // Counts each list one place past its user, and the running sum below turns the counts into
    // start positions. Edges 0 to 1, 0 to 2 and 1 to 2 give outgoing counts 0, 2, 1, 0 and offsets
    // 0, 2, 3, 3: user 0 has slots 0 and 1, user 1 has slot 2, user 2 has none.
    for (auto [from, to] : edges_) {
        ++out_offsets_[from + 1];
        ++in_offsets_[to + 1];
    }
    for (std::size_t i = 0; i < n; ++i) {
        out_offsets_[i + 1] += out_offsets_[i];
        in_offsets_[i + 1] += in_offsets_[i];
    }
    out_targets_.resize(edges_.size());
    in_sources_.resize(edges_.size());
    // Write positions, copied because filling moves them forward while the offsets must remain at
    // the start of each list.
    std::vector<std::uint32_t> out_fill(out_offsets_.begin(), out_offsets_.end() - 1);
    std::vector<std::uint32_t> in_fill(in_offsets_.begin(), in_offsets_.end() - 1);
    for (auto [from, to] : edges_) {
        out_targets_[out_fill[from]++] = users_[to].get();
        in_sources_[in_fill[to]++] = users_[from].get();
    }
    edges_.clear();
    edges_.shrink_to_fit();

    // Gives each declared container an entry, so that one without uses answers with empty lists
    // and does not throw in container_uses().
    for (const auto& [name, type] : function_.containers()) container_uses_[name];
    // Goes through the users by index, which leaves each list sorted without further work.
    for (const auto& user : users_) {
        if (user->use() == Use::NOP || user->container().empty()) continue;
        ContainerUses& lists = container_uses_[user->container()];
        switch (user->use()) {
            case Use::READ: lists.reads.push_back(user.get()); break;
            case Use::WRITE: lists.writes.push_back(user.get()); break;
            case Use::VIEW: lists.views.push_back(user.get()); break;
            case Use::MOVE: lists.moves.push_back(user.get()); break;
            case Use::NOP: break;
        }
    }
}

// A user registered after the graph was completed has no edges.
std::span<User* const> Users::successors(const User& user) const {
    const std::size_t i = user.index();
    // With three users there are four offsets, so index 3 yields an empty span. Before run() there
    // are no offsets and the result is empty for any index.
    if (i + 1 >= out_offsets_.size()) return {};
    return {out_targets_.data() + out_offsets_[i], out_offsets_[i + 1] - out_offsets_[i]};
}

std::span<User* const> Users::predecessors(const User& user) const {
    const std::size_t i = user.index();
    if (i + 1 >= in_offsets_.size()) return {};
    return {in_sources_.data() + in_offsets_[i], in_offsets_[i + 1] - in_offsets_[i]};
}

// The flags are part of the key: a use in a loop header is found only with the flag of its part,
// and a query with all three false misses it.
bool Users::has_user(const std::string& container, const Element* element, Use use,
                     bool is_init, bool is_condition, bool is_update) const {
    return find_by_props(UserProps{container, element, use, is_init, is_condition, is_update}) !=
           nullptr;
}

// For a use the caller expects to exist: a miss throws std::out_of_range and never returns null.
User* Users::get_user(const std::string& container, const Element* element, Use use,
                      bool is_init, bool is_condition, bool is_update) const {
    User* user =
        find_by_props(UserProps{container, element, use, is_init, is_condition, is_update});
    if (!user) missing();
    return user;
}

// ---- Queries ----

UserList Users::all_of(Use use) const {
    UserList result;
    for (const auto& user : users_) {
        // NOP does not ask for the structural users but for all the others; uses() without a
        // container passes it for that purpose.
        if (use == Use::NOP ? user->use() != Use::NOP : user->use() == use) {
            result.push_back(user.get());
        }
    }
    return result;
}

UserList Users::uses() const { return all_of(Use::NOP); }
UserList Users::reads() const { return all_of(Use::READ); }
UserList Users::writes() const { return all_of(Use::WRITE); }
UserList Users::views() const { return all_of(Use::VIEW); }
UserList Users::moves() const { return all_of(Use::MOVE); }

// Throws for a name that is neither declared as a container nor used in the graph, whereas uses()
// and num_uses() treat such a name as unused. The references handed out from here last until the
// next run().
const Users::ContainerUses& Users::container_uses(const std::string& container) const {
    auto it = container_uses_.find(container);
    if (it == container_uses_.end()) missing();
    return it->second;
}

UserList Users::uses(const std::string& container) const {
    auto it = container_uses_.find(container);
    if (it == container_uses_.end()) return {};
    const ContainerUses& lists = it->second;
    UserList result;
    result.reserve(lists.reads.size() + lists.writes.size() + lists.views.size() +
                   lists.moves.size());
    for (const UserList* list : {&lists.reads, &lists.writes, &lists.views, &lists.moves}) {
        result.insert(result.end(), list->begin(), list->end());
    }
    // Restores one common order across the four lists: reads at 2 and 5 and a write at 3 come out
    // as 2, 3, 5.
    std::sort(result.begin(), result.end(),
              [](const User* a, const User* b) { return a->index() < b->index(); });
    return result;
}

std::size_t Users::num_uses(const std::string& container) const {
    auto it = container_uses_.find(container);
    if (it == container_uses_.end()) return 0;
    const ContainerUses& lists = it->second;
    return lists.reads.size() + lists.writes.size() + lists.views.size() + lists.moves.size();
}

const UserList& Users::reads(const std::string& container) const {
    return container_uses(container).reads;
}
const UserList& Users::writes(const std::string& container) const {
    return container_uses(container).writes;
}
const UserList& Users::views(const std::string& container) const {
    return container_uses(container).views;
}
const UserList& Users::moves(const std::string& container) const {
    return container_uses(container).moves;
}
// This and the three counts below go through the throwing lookup, so an unknown name is an error
// here, unlike in num_uses().
std::size_t Users::num_reads(const std::string& container) const {
    return reads(container).size();
}
std::size_t Users::num_writes(const std::string& container) const {
    return writes(container).size();
}
std::size_t Users::num_views(const std::string& container) const {
    return views(container).size();
}
std::size_t Users::num_moves(const std::string& container) const {
    return moves(container).size();
}

// Finds the control-flow node a use belongs to: the owner of the dataflow graph for a node or
// memlet, the parent for a transition, and otherwise the element itself. The sink that joins
// several sinks has no element and gives null.
scf::ControlFlowNode* Users::scope(const User* user) {
    Element* element = user->element();
    if (auto* node = dynamic_cast<data_flow::DataFlowNode*>(element)) {
        return dynamic_cast<scf::ControlFlowNode*>(node->get_parent().get_parent());
    }
    if (auto* memlet = dynamic_cast<data_flow::Memlet*>(element)) {
        return dynamic_cast<scf::ControlFlowNode*>(memlet->get_parent().get_parent());
    }
    if (auto* transition = dynamic_cast<scf::Transition*>(element)) {
        return &transition->parent();
    }
    return dynamic_cast<scf::ControlFlowNode*>(element);
}

bool Users::bounds(const scf::ControlFlowNode& node, User*& entry, User*& exit) const {
    auto it = bounds_.find(&node);
    if (it == bounds_.end()) {
        // Returns with entry and exit untouched, so the caller has to check the result before
        // using them.
        if (unreachable_.contains(&node)) return false;
        missing();
    }
    entry = it->second.first;
    exit = it->second.second;
    return true;
}

// A transient container is local when all its uses lie inside node: three inside out of three in
// total qualify, three out of four do not. One that is not used inside node is never counted and
// so not reported.
std::set<std::string> Users::locals(const scf::ControlFlowNode& node) {
    UsersView view(*this, node);
    // The keys are views of the names stored in the users, which outlive this map.
    std::unordered_map<std::string_view, std::size_t> inside;
    for (const User* user : view.uses()) {
        if (function_.is_transient(user->container())) ++inside[user->container()];
    }
    std::set<std::string> result;
    for (const auto& [name, count] : inside) {
        if (count == num_uses(std::string(name))) result.emplace(name);
    }
    return result;
}

// Breadth-first from the source, so names appear by their distance from it, each at its first use.
// A container without a use on any path from the source is left out, and before run() the result
// is empty.
std::vector<std::string> Users::all_containers_in_order() {
    std::vector<std::string> result;
    if (!source_) return result;
    std::unordered_set<std::string_view> met;
    new_walk();
    visit(*source_);
    std::deque<User*> work{source_};
    while (!work.empty()) {
        User* user = work.front();
        work.pop_front();
        if (!user->container().empty() && met.insert(user->container()).second) {
            result.push_back(user->container());
        }
        for (User* next : successors(*user)) {
            if (visit(*next)) work.push_back(next);
        }
    }
    return result;
}

// Follows successors breadth-first. The starting user is marked up front, so it is not reported
// even if a loop leads back to it; structural users are passed through but left out of the result.
UserSet Users::all_uses_after(User& user) {
    UserSet result;
    // The visit marks sit in the users themselves, one for each, so one walk has to finish before
    // the next begins.
    new_walk();
    visit(user);
    std::deque<User*> work{&user};
    while (!work.empty()) {
        User* current = work.front();
        work.pop_front();
        for (User* next : successors(*current)) {
            if (!visit(*next)) continue;
            if (next->use() != Use::NOP) result.insert(next);
            work.push_back(next);
        }
    }
    return result;
}

// Walks backwards from second. Marking first stops the walk there, but a path that goes round it
// is followed as far back as the source, so the result is confined to the stretch between the two
// only if every path to second passes first. Neither end is reported.
UserSet Users::all_uses_between(User& first, User& second) {
    UserSet result;
    new_walk();
    visit(second);
    visit(first);  // never entered
    std::deque<User*> work{&second};
    while (!work.empty()) {
        User* current = work.front();
        work.pop_front();
        for (User* previous : predecessors(*current)) {
            if (!visit(*previous)) continue;
            if (previous->use() != Use::NOP) result.insert(previous);
            work.push_back(previous);
        }
    }
    return result;
}

}  // namespace velk::analysis
