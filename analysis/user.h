#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ir/data_flow/node_set.h"
#include "symbolic/symbolic.h"

namespace velk {

class Element;

namespace analysis {

class Users;

// How a user touches its container.
enum class Use : std::uint32_t {
    NOP = 0,    // structural: where a control-flow node begins or ends, a jump, the added sink
    READ = 1,
    WRITE = 2,
    VIEW = 3,   // an access node read through a reference or into a dereference
    MOVE = 4,   // an access node re-pointed through a reference or a dereference
};

// One use of one container or symbol: a vertex of the def-use graph of `Users`. The element is
// the IR element responsible for the use (access node, library node, memlet, transition, if-else,
// loop, return, or the node whose entry or exit a NOP user marks); null only for the sink that
// joins several sinks.
class User {
public:
    // Pass a null vertex: Users gives the user its vertex when it registers it. A user outside
    // the graph (a placeholder of another analysis) keeps the null vertex.
    User(void* vertex, const std::string& container, Element* element, Use use);
    User(const User&) = delete;
    User& operator=(const User&) = delete;
    virtual ~User();

    Use use() const { return use_; }
    // Empty for NOP users.
    const std::string& container() const { return container_; }
    Element* element() const { return element_; }
    // The handle of the user's vertex in the def-use graph; null for a user outside it.
    void* vertex() const { return vertex_; }
    // Position in creation order, which is program order for the users of one container.
    std::size_t index() const { return index_; }

    // The index subsets of the use, computed on the first call: for an access node the subset of
    // every memlet leaving it (READ, VIEW) or entering it (WRITE, MOVE), in edge order; for any
    // other element one empty subset, the whole scalar; nothing for an empty container.
    const std::vector<symbolic::Subset>& subsets() const;

private:
    friend class Users;

    void* vertex_;
    std::string container_;
    Element* element_;
    Use use_;
    std::size_t index_ = 0;
    // Visit mark of the graph walks.
    mutable std::uint64_t mark_ = 0;
    mutable std::vector<symbolic::Subset> subsets_;
    mutable bool subsets_cached_ = false;
};

// A use in the header of a For or Map: exactly one of the three flags says which part.
class ForUser : public User {
public:
    ForUser(void* vertex, const std::string& container, Element* element, Use use, bool is_init,
            bool is_condition, bool is_update);

    bool is_init() const { return is_init_; }
    bool is_condition() const { return is_condition_; }
    bool is_update() const { return is_update_; }

private:
    friend class Users;

    bool is_init_;
    bool is_condition_;
    bool is_update_;
};

// Results of the walks over the def-use graph: users in the order the walk met them, so that
// whatever a caller derives from iterating them is the same in every run.
using UserSet = data_flow::NodeSet<User>;
// Results of the list queries, in program order.
using UserList = std::vector<User*>;

}  // namespace analysis
}  // namespace velk
