#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velk::data_flow {

// The owning table from a graph handle (the address behind a vertex or edge descriptor) to
// the object stored under it. Open addressing over one flat array: handles of elements added
// one after another are neighbouring addresses and land in neighbouring slots, so walking a
// graph in insertion order reads the table almost sequentially. A node-based hash map costs
// two scattered reads per lookup instead, which made large graphs markedly slower per node
// than small ones. Removal shifts the following entries back, so no tombstones pile up.
//
// The table also keeps its objects in insertion order in a second flat array. The graph's
// vertex and edge lists hold the same order, but walking a linked list is one dependent cache
// miss per element on a large graph; the array is read sequentially.
template <class T>
class HandleMap {
public:
    // One object in insertion order; `value` is null where an object was erased since.
    struct Entry {
        const void* key = nullptr;
        T* value = nullptr;
    };

    HandleMap() = default;
    HandleMap(const HandleMap&) = delete;
    HandleMap& operator=(const HandleMap&) = delete;

    std::size_t size() const { return size_; }

    // The object under `key`, or nullptr.
    T* find(const void* key) const {
        std::size_t i = index_of(key);
        return i == none ? nullptr : slots_[i].value.get();
    }

    // Throws std::out_of_range for a key without object.
    T& at(const void* key) const {
        T* value = find(key);
        if (value == nullptr) {
            throw std::out_of_range("HandleMap: no object under this handle");
        }
        return *value;
    }

    // Every object in insertion order, with null holes where objects were erased: walkers skip
    // those. The holes are closed when they make up half of the entries.
    std::span<const Entry> in_order() const { return order_; }

    // The index in in_order() of the object under `key`; throws std::out_of_range for a key
    // without object.
    std::size_t position(const void* key) const {
        std::size_t i = index_of(key);
        if (i == none) {
            throw std::out_of_range("HandleMap: no object under this handle");
        }
        return positions_[i];
    }

    // Stores `value` under a key that holds nothing yet.
    void insert(const void* key, std::unique_ptr<T> value) {
        if (2 * (size_ + 1) > slots_.size()) {
            grow();
        }
        order_.push_back({key, value.get()});
        place({key, std::move(value)}, order_.size() - 1);
        ++size_;
    }

    // Destroys the object under `key`, if any.
    void erase(const void* key) { release(key); }

    // Takes the object under `key` out of the table and hands it over; null if there is none.
    std::unique_ptr<T> release(const void* key) {
        if (size_ == 0) {
            return nullptr;
        }
        std::size_t i = slot(key);
        while (slots_[i].key != key) {
            if (slots_[i].key == nullptr) {
                return nullptr;
            }
            i = (i + 1) & mask_;
        }
        std::unique_ptr<T> released = std::move(slots_[i].value);
        order_[positions_[i]] = Entry{};
        slots_[i].key = nullptr;
        --size_;
        // Pull back every later entry of the run whose home slot does not lie between the
        // hole and its current place, so lookups never stop early at the hole.
        for (std::size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
            std::size_t home = slot(slots_[j].key);
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = std::move(slots_[j]);
                positions_[i] = positions_[j];
                slots_[j].key = nullptr;
                i = j;
            }
        }
        // Holes at the end go at once, so removing the newest objects first leaves none.
        while (!order_.empty() && order_.back().value == nullptr) {
            order_.pop_back();
        }
        if (order_.size() >= 16 && 2 * size_ < order_.size()) {
            close_holes();
        }
        return released;
    }

    // Destroys every object.
    void clear() {
        slots_.clear();
        positions_.clear();
        order_.clear();
        size_ = 0;
        mask_ = 0;
    }

private:
    struct Slot {
        const void* key = nullptr;
        std::unique_ptr<T> value;
    };

    std::size_t slot(const void* key) const {
        auto x = reinterpret_cast<std::uintptr_t>(key) >> 4;
        return (x ^ (x >> bits_)) & mask_;
    }

    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The slot holding `key`, or none.
    std::size_t index_of(const void* key) const {
        if (size_ == 0) {
            return none;
        }
        for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == nullptr) {
                return none;
            }
            if (slots_[i].key == key) {
                return i;
            }
        }
    }

    // Puts an entry into the first free slot from its home on; there is always one.
    void place(Slot entry, std::size_t position) {
        std::size_t i = slot(entry.key);
        while (slots_[i].key != nullptr) {
            i = (i + 1) & mask_;
        }
        slots_[i] = std::move(entry);
        positions_[i] = position;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        std::vector<std::size_t> old_positions = std::move(positions_);
        std::size_t capacity = old.empty() ? 16 : 2 * old.size();
        bits_ = 0;
        while ((std::size_t{1} << bits_) < capacity) {
            ++bits_;
        }
        slots_ = std::vector<Slot>(capacity);
        positions_ = std::vector<std::size_t>(capacity);
        mask_ = capacity - 1;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (old[i].key != nullptr) {
                place(std::move(old[i]), old_positions[i]);
            }
        }
    }

    void close_holes() {
        std::size_t kept = 0;
        for (const Entry& entry : order_) {
            if (entry.value != nullptr) {
                positions_[index_of(entry.key)] = kept;
                order_[kept++] = entry;
            }
        }
        order_.resize(kept);
    }

    std::vector<Slot> slots_;
    // The index in order_ of the entry in each slot; apart from the slots, which lookups read.
    std::vector<std::size_t> positions_;
    std::vector<Entry> order_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    int bits_ = 0;
};

} // namespace velk::data_flow
