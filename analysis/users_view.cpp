/*
 * Restricts the def-use graph to the region between a node's entry and exit users. The constructor
 * finds the region once, walking backwards from the exit, and keeps it both as a sorted list and
 * as a set. The filtered lists scan that list, while the order and reachability queries walk the
 * graph forwards again. Every walk uses the visit marks kept through the borrowed Users, so one
 * walk must finish before the next begins, and a callback must not start another.
 */
#include "analysis/users_view.h"

#include <algorithm>
#include <deque>
#include <string_view>

#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/control_flow_node.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

bool is_jump(const User& user) {
    return user.use() == Use::NOP && (dynamic_cast<const scf::Break*>(user.element()) ||
                                      dynamic_cast<const scf::Continue*>(user.element()));
}

}  // namespace

UsersView::UsersView(Users& users, const scf::ControlFlowNode& node) : users_(&users) {
    if (!users.bounds(node, entry_, exit_)) return;  // nothing reaches the node
    users.new_walk();
    users.visit(*entry_);  // neither included nor expanded
    std::deque<User*> work;
    // If entry and exit are the same user, it is already marked here, so the queue stays empty and
    // so does the region.
    if (users.visit(*exit_)) work.push_back(exit_);
    while (!work.empty()) {
        User* user = work.front();
        work.pop_front();
        sub_users_.push_back(user);
        members_.insert(user);
        for (User* previous : users.predecessors(*user)) {
            if (users.visit(*previous)) work.push_back(previous);
        }
    }
    // The backward walk finds users from the exit towards the entry; sorting by index gives the
    // program order that collect passes on.
    std::sort(sub_users_.begin(), sub_users_.end(),
              [](const User* a, const User* b) { return a->index() < b->index(); });
}

UserList UsersView::collect(Use use, const std::string* container) const {
    UserList result;
    for (User* user : sub_users_) {
        // NOP serves as a wildcard: it keeps every kind except NOP, whereas READ keeps only reads.
        if (use == Use::NOP ? user->use() == Use::NOP : user->use() != use) continue;
        if (container && user->container() != *container) continue;
        result.push_back(user);
    }
    return result;
}

UserList UsersView::uses() const { return collect(Use::NOP, nullptr); }
UserList UsersView::uses(const std::string& container) const {
    return collect(Use::NOP, &container);
}
UserList UsersView::reads() const { return collect(Use::READ, nullptr); }
UserList UsersView::reads(const std::string& container) const {
    return collect(Use::READ, &container);
}
UserList UsersView::writes() const { return collect(Use::WRITE, nullptr); }
UserList UsersView::writes(const std::string& container) const {
    return collect(Use::WRITE, &container);
}
UserList UsersView::views() const { return collect(Use::VIEW, nullptr); }
UserList UsersView::views(const std::string& container) const {
    return collect(Use::VIEW, &container);
}
UserList UsersView::moves() const { return collect(Use::MOVE, nullptr); }
UserList UsersView::moves(const std::string& container) const {
    return collect(Use::MOVE, &container);
}

template <class Visit>
void UsersView::walk(User& start, const User* stop, Visit&& visit) const {
    users_->new_walk();
    // Marking start keeps a cycle from queueing it again, so it is never reported.
    users_->visit(start);
    std::deque<User*> work{&start};
    while (!work.empty()) {
        User* user = work.front();
        work.pop_front();
        if (user != &start) visit(*user);
        // The user has been reported by now and only its successors are skipped. With edges first
        // to a, a to second, second to c and first to b, stopping at second reports a, b and
        // second, but not c. If start is itself the exit or stop, nothing is reported.
        if (user == exit_ || user == stop) continue;
        const bool jump = is_jump(*user);
        for (User* next : users_->successors(*user)) {
            // A Break or Continue may leave the region; the view ends where it does.
            if (jump && !members_.contains(next)) continue;
            if (users_->visit(*next)) work.push_back(next);
        }
    }
}

std::vector<std::string> UsersView::all_containers_in_order() const {
    std::vector<std::string> result;
    if (!entry_) return result;
    std::unordered_set<std::string_view> met;
    auto contribute = [&](const User& user) {
        if (!user.container().empty() && met.insert(user.container()).second) {
            result.push_back(user.container());
        }
    };
    // walk does not report its start, so the entry's container is added by hand to come first.
    contribute(*entry_);
    walk(*entry_, nullptr, contribute);
    return result;
}

UserSet UsersView::all_uses_after(User& user) const {
    UserSet result;
    if (!entry_) return result;
    walk(user, nullptr, [&](User& next) {
        if (&next != &user && next.use() != Use::NOP) result.insert(&next);
    });
    return result;
}

UserSet UsersView::all_uses_between(User& first, User& second) const {
    UserSet result;
    if (!entry_) return result;
    walk(first, &second, [&](User& next) {
        if (&next != &first && &next != &second && next.use() != Use::NOP) result.insert(&next);
    });
    return result;
}

}  // namespace velk::analysis
