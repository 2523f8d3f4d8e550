#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk {

// A hash map that iterates in the order its keys were first inserted, so that whatever is
// derived from walking it (declarations, documents, messages, element ids) follows the order
// the user built things in. Lookup and insertion are O(1) (amortised); erase leaves a hole that
// a later insertion squeezes out once holes outnumber entries.
//
// Entries live in their own nodes: references and pointers to them stay valid until the entry
// is erased, as with std::unordered_map. Iterators stay valid across erase (except the erased
// one) but not across insertion.
template <class Key, class T, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
class OrderedMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;

private:
    using Slot = std::unique_ptr<value_type>;

    // Walks the slots, stepping over the holes left by erase.
    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = OrderedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;

        Iterator() = default;
        // iterator converts to const_iterator.
        template <bool Other>
            requires(Const && !Other)
        Iterator(const Iterator<Other>& other) : slot_(other.slot_), end_(other.end_) {}

        reference operator*() const { return **slot_; }
        pointer operator->() const { return slot_->get(); }
        Iterator& operator++() {
            ++slot_;
            skip_holes();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }

    private:
        friend class OrderedMap;
        template <bool>
        friend class Iterator;

        Iterator(const Slot* slot, const Slot* end) : slot_(slot), end_(end) { skip_holes(); }
        void skip_holes() {
            while (slot_ != end_ && !*slot_) ++slot_;
        }

        const Slot* slot_ = nullptr;
        const Slot* end_ = nullptr;
    };

    // The index holds the address of each node's key, so keys are stored once.
    struct KeyHash {
        std::size_t operator()(const Key* key) const { return Hash{}(*key); }
    };
    struct KeyEq {
        bool operator()(const Key* a, const Key* b) const { return KeyEqual{}(*a, *b); }
    };

public:
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> entries) {
        reserve(entries.size());
        for (const value_type& entry : entries) emplace(entry.first, entry.second);
    }
    OrderedMap(const OrderedMap& other)
        requires std::copy_constructible<T>
    {
        reserve(other.size());
        for (const value_type& entry : other) emplace(entry.first, entry.second);
    }
    OrderedMap& operator=(const OrderedMap& other)
        requires std::copy_constructible<T>
    {
        if (this != &other) {
            OrderedMap copy(other);
            swap(copy);
        }
        return *this;
    }
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;
    ~OrderedMap() = default;

    iterator begin() { return make_iterator(0); }
    iterator end() { return make_iterator(slots_.size()); }
    const_iterator begin() const { return make_iterator(0); }
    const_iterator end() const { return make_iterator(slots_.size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    size_type size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }

    void reserve(size_type count) {
        slots_.reserve(count);
        index_.reserve(count);
    }
    void clear() {
        index_.clear();
        slots_.clear();
        holes_ = 0;
    }
    void swap(OrderedMap& other) noexcept {
        slots_.swap(other.slots_);
        index_.swap(other.index_);
        std::swap(holes_, other.holes_);
    }

    iterator find(const Key& key) {
        auto it = index_.find(&key);
        return it == index_.end() ? end() : make_iterator(it->second);
    }
    const_iterator find(const Key& key) const {
        auto it = index_.find(&key);
        return it == index_.end() ? end() : make_iterator(it->second);
    }
    bool contains(const Key& key) const { return index_.contains(&key); }
    size_type count(const Key& key) const { return contains(key) ? 1 : 0; }

    // Throws std::out_of_range for a missing key.
    T& at(const Key& key) { return slots_[position_of(key)]->second; }
    const T& at(const Key& key) const { return slots_[position_of(key)]->second; }

    T& operator[](const Key& key) { return try_emplace(key).first->second; }
    T& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }

    // Like std::unordered_map: a key already present keeps its entry (and its place).
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return place(std::make_unique<value_type>(std::forward<Args>(args)...));
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry); }
    std::pair<iterator, bool> insert(value_type&& entry) { return emplace(std::move(entry)); }

    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        if constexpr (!std::same_as<std::remove_cvref_t<K>, Key>) {
            return try_emplace(Key(std::forward<K>(key)), std::forward<Args>(args)...);
        } else {
            if (auto it = index_.find(&key); it != index_.end()) {
                return {make_iterator(it->second), false};
            }
            return place(std::make_unique<value_type>(
                std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                std::forward_as_tuple(std::forward<Args>(args)...)));
        }
    }

    // A key already present keeps its place and takes the new value.
    template <class K, class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        if constexpr (!std::same_as<std::remove_cvref_t<K>, Key>) {
            return insert_or_assign(Key(std::forward<K>(key)), std::forward<M>(value));
        } else {
            if (auto it = index_.find(&key); it != index_.end()) {
                slots_[it->second]->second = std::forward<M>(value);
                return {make_iterator(it->second), false};
            }
            return place(
                std::make_unique<value_type>(std::forward<K>(key), std::forward<M>(value)));
        }
    }

    // Gives the entry at `position` the key `key` without moving it in the order. Refused
    // (false, nothing changed) when another entry already has that key.
    std::pair<iterator, bool> replace_key(const_iterator position, Key key) {
        const std::size_t at = slot_index(position);
        if (auto it = index_.find(&key); it != index_.end()) {
            return {make_iterator(it->second), it->second == at};
        }
        Slot& slot = slots_[at];
        auto renamed = std::make_unique<value_type>(std::move(key), std::move(slot->second));
        index_.erase(&slot->first);
        slot = std::move(renamed);
        index_.emplace(&slot->first, at);
        return {make_iterator(at), true};
    }

    // The next entry after the erased one.
    iterator erase(const_iterator position) {
        const std::size_t at = slot_index(position);
        index_.erase(&slots_[at]->first);
        slots_[at].reset();
        ++holes_;
        return make_iterator(at + 1);
    }
    size_type erase(const Key& key) {
        auto it = index_.find(&key);
        if (it == index_.end()) return 0;
        erase(make_iterator(it->second));
        return 1;
    }

    // Same entries, whatever their order, as for std::unordered_map.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b)
        requires std::equality_comparable<T>
    {
        if (a.size() != b.size()) return false;
        for (const value_type& entry : a) {
            auto it = b.find(entry.first);
            if (it == b.end() || !(it->second == entry.second)) return false;
        }
        return true;
    }

private:
    iterator make_iterator(std::size_t at) {
        return iterator(slots_.data() + at, slots_.data() + slots_.size());
    }
    const_iterator make_iterator(std::size_t at) const {
        return const_iterator(slots_.data() + at, slots_.data() + slots_.size());
    }
    std::size_t slot_index(const_iterator position) const {
        return static_cast<std::size_t>(position.slot_ - slots_.data());
    }
    std::size_t position_of(const Key& key) const {
        auto it = index_.find(&key);
        if (it == index_.end()) throw std::out_of_range("OrderedMap::at: key not found");
        return it->second;
    }

    std::pair<iterator, bool> place(Slot node) {
        if (auto it = index_.find(&node->first); it != index_.end()) {
            return {make_iterator(it->second), false};
        }
        if (holes_ > index_.size()) compact();
        slots_.push_back(std::move(node));
        const std::size_t at = slots_.size() - 1;
        try {
            index_.emplace(&slots_[at]->first, at);
        } catch (...) {
            slots_.pop_back();
            throw;
        }
        return {make_iterator(at), true};
    }

    // Closes the holes, keeping the order of the entries.
    void compact() {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) continue;
            if (kept != i) slots_[kept] = std::move(slots_[i]);
            index_.find(&slots_[kept]->first)->second = kept;
            ++kept;
        }
        slots_.resize(kept);
        holes_ = 0;
    }

    std::vector<Slot> slots_;
    std::unordered_map<const Key*, std::size_t, KeyHash, KeyEq> index_;
    std::size_t holes_ = 0;
};

} // namespace velk
