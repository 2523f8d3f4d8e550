#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/user.h"

namespace velk {

class Element;
class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

class DominanceAnalysis;
class UsersView;

// The def-use graph: every read, write, view and move of every container and symbol is a User,
// laid out in program order, with NOP users marking where each control-flow node begins and
// ends, one source and one sink. A Return is a dead end that feeds the sink; a Break also leads
// to its loop's exit and a Continue to its loop's test (a While's entry), besides falling through
// to what follows it, so that a use after a jump never post-dominates the uses before it
// (users_test: "BreakAlsoLeadsToTheLoopExit", dominance_analysis_test).
//
// Everything is built in `run`, in program order, so the same function gives the same users in
// the same order in every run. Users and every pointer handed out live until the analysis is
// discarded. The edges are kept as flat per-user lists: building and walking touch memory in
// program order, which keeps both linear in time on large functions.
class Users : public Analysis {
public:
    // Key of the lookup by properties; elements are compared by element id.
    struct UserProps {
        std::string_view container;
        const Element* element;
        Use use;
        bool is_init;
        bool is_condition;
        bool is_update;

        bool operator==(const UserProps& other) const;
    };
    struct UserPropsHash {
        std::size_t operator()(const UserProps& props) const;
    };

    // Analyses the whole function from its root.
    explicit Users(StructuredVELK& function);
    // Analyses only the subtree of node.
    Users(StructuredVELK& function, structured_control_flow::ControlFlowNode& node);
    ~Users() override;

    // Throws InvalidVELKException "Users Analysis: No source node", "Users Analysis: Non-unique
    // source node" or "Users Analysis: No sink node" when the analysed node gives no single
    // source or no sink (a lone While or For), std::invalid_argument "Invalid control flow node
    // type" for an unknown node kind.
    void run(AnalysisManager& analysis_manager) override;

    // ---- Lookup by properties (never finds NOP users) ----

    bool has_user(const std::string& container, const Element* element, Use use,
                  bool is_init = false, bool is_condition = false,
                  bool is_update = false) const;
    // Throws std::out_of_range "unordered_map::at" when no user has these properties.
    User* get_user(const std::string& container, const Element* element, Use use,
                   bool is_init = false, bool is_condition = false,
                   bool is_update = false) const;

    // Registers a READ, WRITE, VIEW or MOVE user created by the traversal. A ForUser must name a
    // StructuredLoop and have a flag set, else std::invalid_argument "Invalid user type" and
    // nothing is registered; of several flags only the first (init, condition, update) is kept.
    // An equal record already registered keeps its entry.
    void add_user(std::unique_ptr<User> user);

    // Null before run.
    User* source() const { return source_; }
    User* sink() const { return sink_; }

    // ---- Queries; lists are in program order ----

    // Every user that is not NOP, of any container or of the named one.
    UserList uses() const;
    UserList uses(const std::string& container) const;
    std::size_t num_uses(const std::string& container) const;

    UserList reads() const;
    UserList writes() const;
    UserList views() const;
    UserList moves() const;

    // The stored lists of one container. Every container of the function has them, so does any
    // symbol that is used; any other name throws std::out_of_range "unordered_map::at".
    const UserList& reads(const std::string& container) const;
    const UserList& writes(const std::string& container) const;
    const UserList& views(const std::string& container) const;
    const UserList& moves(const std::string& container) const;
    std::size_t num_reads(const std::string& container) const;
    std::size_t num_writes(const std::string& container) const;
    std::size_t num_views(const std::string& container) const;
    std::size_t num_moves(const std::string& container) const;

    // The control-flow node a user belongs to: the block of a data-flow element, the sequence
    // of a transition, otherwise the node itself (entry, exit, jump, loop header, if-else
    // condition, return); null for the added sink.
    static structured_control_flow::ControlFlowNode* scope(const User* user);

    // Transient containers (also symbols that are no container) whose every use in the function
    // lies in the node's region. Empty for a node after a Return, which nothing reaches.
    std::set<std::string> locals(const structured_control_flow::ControlFlowNode& node);

    // Container names in the order a breadth-first walk from the source first meets them.
    std::vector<std::string> all_containers_in_order();

    // Users reachable after user (back edges of loops included), without user and NOP users.
    UserSet all_uses_after(User& user);

    // Users that can reach second without passing first: a walk back from second that never
    // enters first. Neither of the two nor NOP users are in it. When first does not cut every
    // path, the walk goes on to users before first.
    UserSet all_uses_between(User& first, User& second);

private:
    friend class DominanceAnalysis;
    friend class UsersView;
    class Traversal;

    // Every user in creation order (program order); the owner of all users.
    const std::vector<std::unique_ptr<User>>& all_users() const { return users_; }
    // Takes the user as the next vertex of the graph.
    User& own(std::unique_ptr<User> user);
    // The users an edge leads to from user (from which an edge leads to user), in the order the
    // edges were added.
    std::span<User* const> successors(const User& user) const;
    std::span<User* const> predecessors(const User& user) const;
    // Starts a graph walk: afterwards no user counts as visited. Marks make a walk cost what it
    // visits, not the size of the graph.
    void new_walk() const { ++epoch_; }
    // True the first time a user is met in the current walk.
    bool visit(const User& user) const {
        if (user.mark_ == epoch_) return false;
        user.mark_ = epoch_;
        return true;
    }

    // Region bounds of a node for UsersView: false when the node lies after a Return (no users),
    // std::out_of_range "unordered_map::at" when it is no node of the analysed tree.
    bool bounds(const structured_control_flow::ControlFlowNode& node, User*& entry,
                User*& exit) const;

    // The stored lists of one name.
    struct ContainerUses {
        UserList reads, writes, views, moves;
    };
    const ContainerUses& container_uses(const std::string& container) const;
    UserList all_of(Use use) const;

    structured_control_flow::ControlFlowNode* node_;
    std::vector<std::unique_ptr<User>> users_;
    // Edges by user index as they are added, then, once the graph is complete, the targets of
    // each user's out-edges and the sources of its in-edges, with offsets by user index.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_;
    std::vector<std::uint32_t> out_offsets_, in_offsets_;
    std::vector<User*> out_targets_, in_sources_;
    mutable std::uint64_t epoch_ = 0;
    User* source_ = nullptr;
    User* sink_ = nullptr;
    // The entry and exit user of every node that has users.
    std::unordered_map<const structured_control_flow::ControlFlowNode*, std::pair<User*, User*>>
        bounds_;
    // Nodes that follow a Return in their sequence: part of the tree, but given no users.
    std::unordered_set<const structured_control_flow::ControlFlowNode*> unreachable_;
    // The lookup by properties: open addressing over users, each slot with the hash of the
    // user's properties, so that registering a user touches one slot and not a chain of nodes
    // spread over the heap. Capacity is a power of two, at least twice the count.
    struct PropsSlot {
        std::size_t hash = 0;
        User* user = nullptr;
    };
    std::vector<PropsSlot> users_by_props_;
    std::size_t props_count_ = 0;
    // The registered user with these properties, or null.
    User* find_by_props(const UserProps& props) const;
    void insert_by_props(User& user, const UserProps& props);
    std::unordered_map<std::string, ContainerUses> container_uses_;
};

}  // namespace analysis
}  // namespace velk
