#include "analysis/users.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>

#include "analysis/users_graph.h"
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
using graph::Vertex;

namespace {

// The message std::unordered_map::at gives, which callers of these lookups expect.
[[noreturn]] void missing() { throw std::out_of_range("unordered_map::at"); }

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
// of their body; the jump edges go in when the loop's exit and test exist.
class Users::Traversal {
public:
    explicit Traversal(Users& users) : users_(users), g_(*users.graph_) {}

    std::pair<Vertex, Vertex> traverse(scf::ControlFlowNode& node);

private:
    struct LoopFrame {
        std::vector<Vertex> breaks;
        std::vector<Vertex> continues;
    };

    std::pair<Vertex, Vertex> traverse(data_flow::DataFlowGraph& graph);

    User& make_nop(Element* element) {
        Vertex vertex = boost::add_vertex(g_.graph);
        return own(std::make_unique<User>(vertex, std::string(), element, Use::NOP));
    }
    User& own(std::unique_ptr<User> user) {
        User& owned = *user;
        owned.index_ = g_.users.size();
        g_.by_vertex.emplace(owned.vertex(), &owned);
        g_.users.push_back(std::move(user));
        return owned;
    }
    User& make(const std::string& container, Element* element, Use use) {
        Vertex vertex = boost::add_vertex(g_.graph);
        auto user = std::make_unique<User>(vertex, container, element, use);
        User& made = *user;
        users_.add_user(std::move(user));
        return made;
    }
    User& make_for(const std::string& container, scf::StructuredLoop& loop, Use use, bool is_init,
                   bool is_condition, bool is_update) {
        Vertex vertex = boost::add_vertex(g_.graph);
        auto user = std::make_unique<ForUser>(vertex, container, &loop, use, is_init, is_condition,
                                              is_update);
        User& made = *user;
        users_.add_user(std::move(user));
        return made;
    }
    void edge(Vertex from, Vertex to) { boost::add_edge(from, to, g_.graph); }
    // Links user after the chain's end and makes it the new end.
    void append(Vertex& end, User& user) {
        if (end) edge(end, user.vertex());
        end = user.vertex();
    }
    void entry_and_exit(const scf::ControlFlowNode& node, User* entry, User* exit) {
        if (entry) users_.entry_users_[&node] = entry;
        if (exit) users_.exit_users_[&node] = exit;
    }
    // The node and everything below it get no users: nothing reaches them.
    void mark_unreachable(const scf::ControlFlowNode& node);

    Users& users_;
    UsersGraph& g_;
    std::vector<LoopFrame> loops_;
};

void Users::Traversal::mark_unreachable(const scf::ControlFlowNode& node) {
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

std::pair<Vertex, Vertex> Users::Traversal::traverse(scf::ControlFlowNode& node) {
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        User& entry = make_nop(block);
        User& exit = make_nop(block);
        entry_and_exit(*block, &entry, &exit);
        auto [first, last] = traverse(block->dataflow());
        if (first) {
            edge(entry.vertex(), first);
            edge(last, exit.vertex());
        } else {
            edge(entry.vertex(), exit.vertex());
        }
        return {entry.vertex(), exit.vertex()};
    }

    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        User& entry = make_nop(sequence);
        entry_and_exit(*sequence, &entry, nullptr);
        Vertex end = entry.vertex();
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            auto [first, last] = traverse(child);
            edge(end, first);
            if (!last) {
                // After a Return: neither the transition nor the later children run.
                for (std::size_t j = i + 1; j < sequence->size(); ++j) {
                    mark_unreachable(sequence->at(j).first);
                }
                break;
            }
            end = last;
            // All reads of a transition come before all its writes.
            std::unordered_set<std::string> seen;
            for (const auto& [lhs, rhs] : transition.assignments()) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(rhs)) {
                    if (symbolic::is_pointer(symbol)) continue;
                    if (!seen.insert(symbol->get_name()).second) continue;
                    append(end, make(symbol->get_name(), &transition, Use::READ));
                }
            }
            for (const auto& [lhs, rhs] : transition.assignments()) {
                append(end, make(lhs->get_name(), &transition, Use::WRITE));
            }
        }
        User& exit = make_nop(sequence);
        entry_and_exit(*sequence, nullptr, &exit);
        edge(end, exit.vertex());
        return {entry.vertex(), exit.vertex()};
    }

    if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        User& entry = make_nop(if_else);
        entry_and_exit(*if_else, &entry, nullptr);
        Vertex fork = entry.vertex();
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            for (const symbolic::Symbol& symbol : symbolic::atoms(if_else->at(i).second)) {
                if (!seen.insert(symbol->get_name()).second) continue;
                append(fork, make(symbol->get_name(), if_else, Use::READ));
            }
        }
        User* exit = nullptr;
        auto exit_user = [&]() -> User& {
            if (!exit) {
                exit = &make_nop(if_else);
                entry_and_exit(*if_else, nullptr, exit);
            }
            return *exit;
        };
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            auto [first, last] = traverse(if_else->at(i).first);
            edge(fork, first);
            if (last) edge(last, exit_user().vertex());
        }
        if (!if_else->is_complete()) edge(fork, exit_user().vertex());
        return {entry.vertex(), exit ? exit->vertex() : nullptr};
    }

    if (auto* while_loop = dynamic_cast<scf::While*>(&node)) {
        User& entry = make_nop(while_loop);
        entry_and_exit(*while_loop, &entry, nullptr);
        loops_.emplace_back();
        auto [first, last] = traverse(while_loop->root());
        User& exit = make_nop(while_loop);
        entry_and_exit(*while_loop, nullptr, &exit);
        edge(entry.vertex(), first);
        if (last) edge(last, exit.vertex());
        edge(entry.vertex(), exit.vertex());
        edge(exit.vertex(), entry.vertex());
        LoopFrame frame = std::move(loops_.back());
        loops_.pop_back();
        for (Vertex jump : frame.breaks) edge(jump, exit.vertex());
        for (Vertex jump : frame.continues) edge(jump, entry.vertex());
        return {entry.vertex(), exit.vertex()};
    }

    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        User& entry = make_nop(loop);
        User& exit = make_nop(loop);
        entry_and_exit(*loop, &entry, &exit);
        loops_.emplace_back();
        Vertex end = entry.vertex();
        for (const symbolic::Symbol& symbol : symbolic::atoms(loop->init())) {
            append(end, make_for(symbol->get_name(), *loop, Use::READ, true, false, false));
        }
        append(end, make_for(loop->indvar()->get_name(), *loop, Use::WRITE, true, false, false));
        for (const symbolic::Symbol& symbol : symbolic::atoms(loop->condition())) {
            User& read = make_for(symbol->get_name(), *loop, Use::READ, false, true, false);
            edge(read.vertex(), exit.vertex());
            append(end, read);
        }
        const Vertex test = end;
        auto [first, last] = traverse(loop->root());
        edge(test, first);
        end = last;
        for (const symbolic::Symbol& symbol : symbolic::atoms(loop->update())) {
            append(end, make_for(symbol->get_name(), *loop, Use::READ, false, false, true));
        }
        append(end, make_for(loop->indvar()->get_name(), *loop, Use::WRITE, false, false, true));
        edge(end, exit.vertex());
        edge(exit.vertex(), test);
        LoopFrame frame = std::move(loops_.back());
        loops_.pop_back();
        for (Vertex jump : frame.breaks) edge(jump, exit.vertex());
        for (Vertex jump : frame.continues) edge(jump, test);
        return {entry.vertex(), exit.vertex()};
    }

    if (dynamic_cast<scf::Continue*>(&node) || dynamic_cast<scf::Break*>(&node)) {
        User& jump = make_nop(&node);
        entry_and_exit(node, &jump, &jump);
        // Outside every loop there is nowhere to jump: it only falls through.
        if (!loops_.empty()) {
            auto& targets = dynamic_cast<scf::Break*>(&node) ? loops_.back().breaks
                                                             : loops_.back().continues;
            targets.push_back(jump.vertex());
        }
        return {jump.vertex(), jump.vertex()};
    }

    if (auto* ret = dynamic_cast<scf::Return*>(&node)) {
        User& user = ret->is_data() && !ret->data().empty() ? make(ret->data(), ret, Use::READ)
                                                           : make_nop(ret);
        entry_and_exit(*ret, &user, &user);
        return {user.vertex(), nullptr};
    }

    throw std::invalid_argument("Invalid control flow node type");
}

std::pair<Vertex, Vertex> Users::Traversal::traverse(data_flow::DataFlowGraph& graph) {
    Vertex first = nullptr;
    Vertex end = nullptr;
    auto chain = [&](User& user) {
        append(end, user);
        if (!first) first = user.vertex();
    };
    for (data_flow::DataFlowNode* node : graph.topological_sort()) {
        if (dynamic_cast<data_flow::ConstantNode*>(node)) continue;
        if (auto* access = dynamic_cast<data_flow::AccessNode*>(node)) {
            if (!symbolic::is_pointer(symbolic::symbol(access->data()))) {
                if (graph.in_degree(*access) > 0) {
                    Use use = Use::WRITE;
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
        for (data_flow::Memlet& memlet : graph.out_edges(*node)) {
            std::unordered_set<std::string> seen;
            for (const symbolic::Expression& index : memlet.subset()) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                    if (!seen.insert(symbol->get_name()).second) continue;
                    chain(make(symbol->get_name(), &memlet, Use::READ));
                }
            }
        }
    }
    return {first, end};
}

Users::Users(StructuredVELK& function) : Users(function, function.root()) {}

Users::Users(StructuredVELK& function, scf::ControlFlowNode& node)
    : Analysis(function), node_(&node), graph_(std::make_unique<UsersGraph>()) {}

Users::~Users() = default;

void Users::add_user(std::unique_ptr<User> user) {
    bool is_init = false, is_condition = false, is_update = false;
    if (auto* for_user = dynamic_cast<ForUser*>(user.get())) {
        if (!dynamic_cast<scf::StructuredLoop*>(for_user->element()) ||
            !(for_user->is_init_ || for_user->is_condition_ || for_user->is_update_)) {
            throw std::invalid_argument("Invalid user type");
        }
        is_init = for_user->is_init_;
        is_condition = !is_init && for_user->is_condition_;
        is_update = !is_init && !is_condition;
        for_user->is_init_ = is_init;
        for_user->is_condition_ = is_condition;
        for_user->is_update_ = is_update;
    }
    if (graph_->by_vertex.contains(user->vertex())) return;
    User* registered = user.get();
    UserProps props{registered->container(), registered->element(), registered->use(),
                    is_init, is_condition, is_update};
    registered->index_ = graph_->users.size();
    graph_->by_vertex.emplace(registered->vertex(), registered);
    graph_->users.push_back(std::move(user));
    users_by_props_.emplace(props, registered);
}

void Users::run(AnalysisManager&) {
    graph_ = std::make_unique<UsersGraph>();
    source_ = sink_ = nullptr;
    entry_users_.clear();
    exit_users_.clear();
    unreachable_.clear();
    users_by_props_.clear();
    container_uses_.clear();

    Traversal(*this).traverse(*node_);
    if (graph_->users.empty()) return;

    const graph::Graph& g = graph_->graph;
    for (const auto& user : graph_->users) {
        if (boost::in_degree(user->vertex(), g) != 0) continue;
        if (source_) throw InvalidVELKException("Users Analysis: Non-unique source node");
        source_ = user.get();
    }
    if (!source_) throw InvalidVELKException("Users Analysis: No source node");

    std::vector<User*> sinks;
    for (const auto& user : graph_->users) {
        if (boost::out_degree(user->vertex(), g) == 0) sinks.push_back(user.get());
    }
    if (sinks.empty()) throw InvalidVELKException("Users Analysis: No sink node");
    if (sinks.size() == 1) {
        sink_ = sinks.front();
    } else {
        Vertex vertex = boost::add_vertex(graph_->graph);
        auto added = std::make_unique<User>(vertex, std::string(), nullptr, Use::NOP);
        sink_ = added.get();
        sink_->index_ = graph_->users.size();
        graph_->by_vertex.emplace(vertex, sink_);
        graph_->users.push_back(std::move(added));
        for (User* sink : sinks) boost::add_edge(sink->vertex(), vertex, graph_->graph);
    }

    for (const auto& [name, type] : function_.containers()) container_uses_[name];
    for (const auto& user : graph_->users) {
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

bool Users::has_user(const std::string& container, const Element* element, Use use,
                     bool is_init, bool is_condition, bool is_update) const {
    return users_by_props_.contains(
        UserProps{container, element, use, is_init, is_condition, is_update});
}

User* Users::get_user(const std::string& container, const Element* element, Use use,
                      bool is_init, bool is_condition, bool is_update) const {
    auto it = users_by_props_.find(
        UserProps{container, element, use, is_init, is_condition, is_update});
    if (it == users_by_props_.end()) missing();
    return it->second;
}

// ---- Queries ----

UserList Users::all_of(Use use) const {
    UserList result;
    for (const auto& user : graph_->users) {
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
    auto in = entry_users_.find(&node);
    auto out = exit_users_.find(&node);
    if (in == entry_users_.end() || out == exit_users_.end()) {
        if (unreachable_.contains(&node)) return false;
        missing();
    }
    entry = in->second;
    exit = out->second;
    return true;
}

std::set<std::string> Users::locals(const scf::ControlFlowNode& node) {
    UsersView view(*this, node);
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

std::vector<std::string> Users::all_containers_in_order() {
    std::vector<std::string> result;
    if (!source_) return result;
    std::unordered_set<std::string_view> met;
    graph_->new_walk();
    std::deque<User*> work{source_};
    graph_->visit(*source_);
    while (!work.empty()) {
        User* user = work.front();
        work.pop_front();
        if (!user->container().empty() && met.insert(user->container()).second) {
            result.push_back(user->container());
        }
        graph_->for_each_successor(*user, [&](User& next) {
            if (graph_->visit(next)) work.push_back(&next);
        });
    }
    return result;
}

UserSet Users::all_uses_after(User& user) {
    UserSet result;
    graph_->new_walk();
    graph_->visit(user);
    std::deque<User*> work{&user};
    while (!work.empty()) {
        User* current = work.front();
        work.pop_front();
        graph_->for_each_successor(*current, [&](User& next) {
            if (!graph_->visit(next)) return;
            if (next.use() != Use::NOP) result.insert(&next);
            work.push_back(&next);
        });
    }
    return result;
}

UserSet Users::all_uses_between(User& first, User& second) {
    UserSet result;
    graph_->new_walk();
    graph_->visit(second);
    graph_->visit(first);  // never entered
    std::deque<User*> work{&second};
    while (!work.empty()) {
        User* current = work.front();
        work.pop_front();
        graph_->for_each_predecessor(*current, [&](User& previous) {
            if (!graph_->visit(previous)) return;
            if (previous.use() != Use::NOP) result.insert(&previous);
            work.push_back(&previous);
        });
    }
    return result;
}

}  // namespace velk::analysis
