#pragma once

// What is known about one symbol in one scope: its bounds, whether it stays constant there and
// how it is updated when it is an induction variable.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>

#include "symbolic/symbolic.h"

namespace velk {
namespace types {
class IType;
}

namespace symbolic {

class Assumption {
public:
    Assumption();
    explicit Assumption(const Symbol& symbol);
    Assumption(const Assumption&) = default;
    Assumption& operator=(const Assumption&) = default;

    // The bounds of a scalar's or pointer's value range. Throws std::runtime_error
    // "Unsupported type" for floating-point and void scalars and for every other kind.
    static Assumption create(const Symbol& symbol, const types::IType& type);

    Symbol symbol() const { return symbol_; }

    // Single legacy bounds; they take no part in lower_bound() and upper_bound().
    Expression lower_bound_deprecated() const { return lower_bound_deprecated_; }
    void lower_bound_deprecated(const Expression& bound) { lower_bound_deprecated_ = bound; }
    Expression upper_bound_deprecated() const { return upper_bound_deprecated_; }
    void upper_bound_deprecated(const Expression& bound) { upper_bound_deprecated_ = bound; }

    // Bounds that all hold: the symbol is at least (at most) each of them.
    const ExpressionSet& lower_bounds() const { return lower_bounds_; }
    const ExpressionSet& upper_bounds() const { return upper_bounds_; }
    void add_lower_bound(const Expression& bound) { lower_bounds_.insert(bound); }
    void add_upper_bound(const Expression& bound) { upper_bounds_.insert(bound); }
    bool contains_lower_bound(const Expression& bound) const { return lower_bounds_.count(bound) > 0; }
    bool contains_upper_bound(const Expression& bound) const { return upper_bounds_.count(bound) > 0; }
    bool remove_lower_bound(const Expression& bound) { return lower_bounds_.erase(bound) > 0; }
    bool remove_upper_bound(const Expression& bound) { return upper_bounds_.erase(bound) > 0; }

    // Bounds that are reached; empty when unknown.
    Expression tight_lower_bound() const { return tight_lower_bound_; }
    void tight_lower_bound(const Expression& bound) { tight_lower_bound_ = bound; }
    Expression tight_upper_bound() const { return tight_upper_bound_; }
    void tight_upper_bound(const Expression& bound) { tight_upper_bound_ = bound; }

    bool constant() const { return constant_; }
    void constant(bool constant) { constant_ = constant; }

    // The next value of an induction variable in terms of itself; empty when none.
    Expression map() const { return map_; }
    void map(const Expression& update) { map_ = update; }

    // The effective bounds from the bound sets and the tight bounds; -oo (+oo) when nothing
    // is known.
    Expression lower_bound() const;
    Expression upper_bound() const;

private:
    Symbol symbol_;
    Expression lower_bound_deprecated_;
    Expression upper_bound_deprecated_;
    ExpressionSet lower_bounds_;
    ExpressionSet upper_bounds_;
    Expression tight_lower_bound_;
    Expression tight_upper_bound_;
    bool constant_ = false;
    Expression map_;
};

// One scope: an unordered map from symbol (matched by name) to what is known about it. The
// entries may lie in two layers: the map's own, over entries shared with other maps, which
// share() makes of a map's entries. A copy then costs its own entries, not the shared ones: the
// scopes of N loops, each knowing a little more than the function, copy the function's entries
// once, not N times. An own entry hides a shared one of the same symbol.
//
// It offers the operations of std::unordered_map the system uses. Reading through a const map
// never changes it. A non-const find, at, operator[], try_emplace, emplace or insert that meets a
// shared entry copies it into the own layer first, and iterating a non-const map or erasing
// takes all shared entries in (flatten): the entry handed out can then be changed alone.
class AssumptionMap {
public:
    using Entries = std::unordered_map<Symbol, Assumption, symcore::RCPBasicHash, symcore::RCPBasicKeyEq>;
    using key_type = Symbol;
    using mapped_type = Assumption;
    using value_type = Entries::value_type;
    using size_type = std::size_t;
    using iterator = Entries::iterator;

    // Own entries first, then the shared ones no own entry hides.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AssumptionMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        const_iterator(const AssumptionMap* map, bool in_shared, Entries::const_iterator it)
            : map_(map), in_shared_(in_shared), it_(it) {}
        // An own entry, as a non-const lookup hands it out; advancing it stays in the own layer.
        const_iterator(iterator it) : it_(it) {}

        reference operator*() const { return *it_; }
        pointer operator->() const { return &*it_; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return in_shared_ == other.in_shared_ && it_ == other.it_;
        }

    private:
        friend class AssumptionMap;
        // Moves on to the next entry that is no hidden shared one, or to the end.
        void skip_hidden();

        const AssumptionMap* map_ = nullptr;
        bool in_shared_ = false;
        Entries::const_iterator it_;
    };

    AssumptionMap() = default;
    AssumptionMap(std::initializer_list<value_type> entries) : own_(entries) {}

    size_type size() const { return own_.size() + (shared_ ? shared_->size() : 0) - hidden_; }
    bool empty() const { return size() == 0; }

    const_iterator begin() const;
    const_iterator end() const;
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    iterator begin();
    iterator end() { return own_.end(); }

    const_iterator find(const Symbol& symbol) const;
    iterator find(const Symbol& symbol);
    size_type count(const Symbol& symbol) const { return contains(symbol) ? 1 : 0; }
    bool contains(const Symbol& symbol) const;
    // Throws std::out_of_range, as std::unordered_map does.
    const Assumption& at(const Symbol& symbol) const;
    Assumption& at(const Symbol& symbol);
    Assumption& operator[](const Symbol& symbol);

    template <class... Args>
    std::pair<iterator, bool> try_emplace(const Symbol& symbol, Args&&... args) {
        if (const iterator it = find(symbol); it != own_.end()) return {it, false};
        return own_.try_emplace(symbol, std::forward<Args>(args)...);
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        value_type entry(std::forward<Args>(args)...);
        if (const iterator it = find(entry.first); it != own_.end()) return {it, false};
        return own_.emplace(std::move(entry));
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry); }
    template <class Value>
    std::pair<iterator, bool> insert_or_assign(const Symbol& symbol, Value&& value) {
        if (!own_.contains(symbol) && shared_ && shared_->contains(symbol)) ++hidden_;
        return own_.insert_or_assign(symbol, std::forward<Value>(value));
    }
    size_type erase(const Symbol& symbol);
    iterator erase(iterator position);
    void clear();

    // Moves every entry into a new shared layer, so that copies of this map share them.
    void share();

    // Calls visit(symbol, assumption) for every entry of this map except those that are the
    // very entry other holds for the symbol (both take it from one shared layer). When the two
    // share their layer this costs their own entries, not the shared ones.
    template <class Visit>
    void visit_differences(const AssumptionMap& other, Visit&& visit) const {
        if (!shared_ || shared_ != other.shared_) {
            for (const value_type& entry : *this) visit(entry.first, entry.second);
            return;
        }
        for (const value_type& entry : own_) visit(entry.first, entry.second);
        // A shared entry other hides is another entry there.
        for (const value_type& entry : other.own_) {
            if (own_.contains(entry.first)) continue;
            if (const auto it = shared_->find(entry.first); it != shared_->end()) visit(it->first, it->second);
        }
    }

private:
    // Takes every shared entry into the own layer.
    void flatten();

    Entries own_;
    std::shared_ptr<const Entries> shared_;
    // Own entries whose symbol the shared layer also holds.
    size_type hidden_ = 0;
};

} // namespace symbolic
} // namespace velk
