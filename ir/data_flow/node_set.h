#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

namespace velk::data_flow {

// A set of node pointers that iterates in the order the nodes were inserted, so that whatever
// a caller derives from walking it (element ids, generated text, messages) is the same in
// every run. Membership tests are hashed on identity.
template <class Node>
class NodeSet {
public:
    using value_type = Node*;
    using const_iterator = typename std::vector<Node*>::const_iterator;
    using iterator = const_iterator;

    // False when the node is already in the set.
    bool insert(Node* node) {
        if (!members_.insert(node).second) {
            return false;
        }
        order_.push_back(node);
        return true;
    }

    // Linear in the size of the set.
    bool erase(const Node* node) {
        if (members_.erase(const_cast<Node*>(node)) == 0) {
            return false;
        }
        order_.erase(std::find(order_.begin(), order_.end(), node));
        return true;
    }

    bool contains(const Node* node) const { return members_.contains(const_cast<Node*>(node)); }
    std::size_t count(const Node* node) const { return contains(node) ? 1 : 0; }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }

    const_iterator begin() const { return order_.begin(); }
    const_iterator end() const { return order_.end(); }

private:
    std::vector<Node*> order_;
    std::unordered_set<Node*> members_;
};

} // namespace velk::data_flow
