#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
template <class T>
class HandleMap {
public:
    HandleMap() = default;
    HandleMap(const HandleMap&) = delete;
    HandleMap& operator=(const HandleMap&) = delete;

    std::size_t size() const { return size_; }

    // The object under `key`, or nullptr.
    T* find(const void* key) const {
        if (size_ == 0) {
            return nullptr;
        }
        for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) {
                return slots_[i].value.get();
            }
            if (slots_[i].key == nullptr) {
                return nullptr;
            }
        }
    }

    // Throws std::out_of_range for a key without object.
    T& at(const void* key) const {
        T* value = find(key);
        if (value == nullptr) {
            throw std::out_of_range("HandleMap: no object under this handle");
        }
        return *value;
    }

    // Stores `value` under a key that holds nothing yet.
    void insert(const void* key, std::unique_ptr<T> value) {
        if (2 * (size_ + 1) > slots_.size()) {
            grow();
        }
        std::size_t i = slot(key);
        while (slots_[i].key != nullptr) {
            i = (i + 1) & mask_;
        }
        slots_[i].key = key;
        slots_[i].value = std::move(value);
        ++size_;
    }

    // Destroys the object under `key`, if any.
    void erase(const void* key) {
        if (size_ == 0) {
            return;
        }
        std::size_t i = slot(key);
        while (slots_[i].key != key) {
            if (slots_[i].key == nullptr) {
                return;
            }
            i = (i + 1) & mask_;
        }
        std::unique_ptr<T> doomed = std::move(slots_[i].value);
        slots_[i].key = nullptr;
        --size_;
        // Pull back every later entry of the run whose home slot does not lie between the
        // hole and its current place, so lookups never stop early at the hole.
        for (std::size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
            std::size_t home = slot(slots_[j].key);
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = std::move(slots_[j]);
                slots_[j].key = nullptr;
                i = j;
            }
        }
    }

    // Destroys every object.
    void clear() {
        slots_.clear();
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

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        std::size_t capacity = old.empty() ? 16 : 2 * old.size();
        bits_ = 0;
        while ((std::size_t{1} << bits_) < capacity) {
            ++bits_;
        }
        slots_ = std::vector<Slot>(capacity);
        mask_ = capacity - 1;
        size_ = 0;
        for (Slot& entry : old) {
            if (entry.key != nullptr) {
                insert(entry.key, std::move(entry.value));
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    int bits_ = 0;
};

} // namespace velk::data_flow
