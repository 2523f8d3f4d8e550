#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <boost/graph/graph_traits.hpp>
#include <boost/property_map/property_map.hpp>

namespace velk::graph {

// Scratch hash table keyed by vertex handle (colors, positions, component
// numbers) for the length of one algorithm call. Open addressing in two flat
// arrays: node-based maps allocate per entry and scatter lookups, which made
// large graphs markedly slower per vertex than small ones. Handles are node
// addresses, so the slot keeps their order (vertices allocated together stay
// in neighbouring slots) and folds in the high bits to spread distant ones.
// Entries are never removed.
template <typename Key, typename T>
class VertexTable {
public:
    explicit VertexTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) {
            capacity <<= 1;
            ++bits_;
        }
        keys_.assign(capacity, nullptr);
        values_.resize(capacity);
        mask_ = capacity - 1;
    }

    // The value of `key`, default-initialised on first use. The table must not
    // be asked for more keys than it was sized for.
    T& operator[](Key key) {
        std::size_t i = slot(key);
        while (keys_[i] != key) {
            if (keys_[i] == nullptr) {
                if (++size_ > mask_ / 2 + 1) {
                    throw std::length_error("graph: vertex table is full");
                }
                keys_[i] = key;
                break;
            }
            i = (i + 1) & mask_;
        }
        return values_[i];
    }

    bool contains(Key key) const {
        for (std::size_t i = slot(key); keys_[i] != nullptr; i = (i + 1) & mask_) {
            if (keys_[i] == key) {
                return true;
            }
        }
        return false;
    }

private:
    std::size_t slot(Key key) const {
        auto x = reinterpret_cast<std::uintptr_t>(key) >> 4;
        return (x ^ (x >> bits_)) & mask_;
    }

    std::vector<Key> keys_;
    std::vector<T> values_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    int bits_ = 4;
};

// A VertexTable seen as a Boost property map.
template <typename Key, typename T>
class VertexTableMap : public boost::put_get_helper<T&, VertexTableMap<Key, T>> {
public:
    using key_type = Key;
    using value_type = T;
    using reference = T&;
    using category = boost::lvalue_property_map_tag;

    explicit VertexTableMap(VertexTable<Key, T>& table) : table_(&table) {}
    T& operator[](Key key) const { return (*table_)[key]; }

private:
    VertexTable<Key, T>* table_;
};

template <typename Key, typename T>
VertexTableMap<Key, T> property_map_of(VertexTable<Key, T>& table) {
    return VertexTableMap<Key, T>(table);
}

// Position of each vertex in the vertex list of `graph`: the index that Boost
// algorithms need, since the graph types carry no index property.
template <typename G>
VertexTable<typename boost::graph_traits<G>::vertex_descriptor, std::size_t>
vertex_positions(const G& graph) {
    VertexTable<typename boost::graph_traits<G>::vertex_descriptor, std::size_t> positions(
        num_vertices(graph));
    std::size_t position = 0;
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        positions[*it] = position++;
    }
    return positions;
}

} // namespace velk::graph
