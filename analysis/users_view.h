#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/user.h"
#include "analysis/users.h"

namespace velk {

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

// The def-use graph restricted to the region of one control-flow node: its exit user and every
// user that reaches the exit without passing the node's entry user. So a loop's view holds its
// header users, its body and its exit, and a block's view its data-flow users and its exit; the
// entry is never in it, a Return inside the node is not (it never reaches the exit), and the
// views of a Break, Continue or Return are empty. Walks started inside the region stay in it:
// they stop at the exit, and the jump of a Break or Continue out of the region is not followed.
//
// A value built on demand; valid as long as the Users it borrows.
class UsersView {
public:
    // Throws std::out_of_range "unordered_map::at" for a node outside the analysed tree. A node
    // that follows a Return in its sequence has no users and gets an empty view.
    UsersView(Users& users, const structured_control_flow::ControlFlowNode& node);

    // Lists in program order.
    UserList uses() const;
    UserList uses(const std::string& container) const;
    UserList reads() const;
    UserList reads(const std::string& container) const;
    UserList writes() const;
    UserList writes(const std::string& container) const;
    UserList views() const;
    UserList views(const std::string& container) const;
    UserList moves() const;
    UserList moves(const std::string& container) const;

    // Container names in the order a breadth-first walk from the entry meets them, up to the exit.
    std::vector<std::string> all_containers_in_order() const;

    // Users reachable after user inside the region, without user and NOP users.
    UserSet all_uses_after(User& user) const;

    // Users that first reaches before second inside the region, without the two and NOP users.
    // Unlike Users::all_uses_between this walks forward from first, so users on branches that
    // leave first and never reach second are in it, and users before first are not.
    UserSet all_uses_between(User& first, User& second) const;

private:
    // The users of kind use (any kind but NOP when use is NOP), of container when it is not null.
    UserList collect(Use use, const std::string* container) const;
    // Breadth-first walk forward from start; reports every user it meets but start, and expands
    // neither the exit nor stop.
    template <class Visit>
    void walk(User& start, const User* stop, Visit&& visit) const;

    Users* users_;
    User* entry_ = nullptr;
    User* exit_ = nullptr;
    // The region in program order, and for membership.
    std::vector<User*> sub_users_;
    std::unordered_set<const User*> members_;
};

}  // namespace analysis
}  // namespace velk
