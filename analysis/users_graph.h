#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "analysis/user.h"
#include "ir/graph/graph.h"

namespace velk::analysis {

static_assert(std::is_same_v<graph::Vertex, void*>, "users keep their vertex as an opaque pointer");

// The topology of the def-use graph and the owner of its users. Kept out of users.h so that the
// many files that include it do not compile Boost Graph; only the code that walks the graph or
// runs graph algorithms over it includes this.
class UsersGraph {
public:
    graph::Graph graph;
    // Every user, in creation order (program order); the owner of all users.
    std::vector<std::unique_ptr<User>> users;
    std::unordered_map<graph::Vertex, User*> by_vertex;

    User& user(graph::Vertex vertex) const { return *by_vertex.at(vertex); }

    template <class F>
    void for_each_successor(const User& user, F&& f) const {
        for (auto [it, end] = boost::out_edges(user.vertex(), graph); it != end; ++it) {
            f(this->user(boost::target(*it, graph)));
        }
    }
    template <class F>
    void for_each_predecessor(const User& user, F&& f) const {
        for (auto [it, end] = boost::in_edges(user.vertex(), graph); it != end; ++it) {
            f(this->user(boost::source(*it, graph)));
        }
    }

    // Starts a walk: afterwards no user counts as visited. Marks make a walk cost what it visits,
    // not the size of the graph.
    void new_walk() const { ++epoch_; }
    // True the first time a user is met in the current walk.
    bool visit(const User& user) const {
        if (user.mark_ == epoch_) return false;
        user.mark_ = epoch_;
        return true;
    }

private:
    mutable std::uint64_t epoch_ = 0;
};

}  // namespace velk::analysis
