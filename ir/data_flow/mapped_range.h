#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace velk::data_flow {

// A lazy view over a range of graph handles (vertices, edges) that yields, through `Map`, the
// objects the graph owns under them. Nothing is copied; the view lives as long as the graph
// is not changed.
template <class BaseIterator, class Map>
class MappedRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using reference = decltype(std::declval<const Map&>()(*std::declval<BaseIterator>()));
        using value_type = std::remove_cvref_t<reference>;
        using pointer = std::remove_reference_t<reference>*;

        iterator() = default;
        iterator(BaseIterator it, Map map) : it_(it), map_(map) {}

        reference operator*() const { return map_(*it_); }
        pointer operator->() const { return &map_(*it_); }
        iterator& operator++() {
            ++it_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++it_;
            return old;
        }
        bool operator==(const iterator& other) const { return it_ == other.it_; }

    private:
        BaseIterator it_{};
        Map map_{};
    };

    MappedRange(std::pair<BaseIterator, BaseIterator> range, Map map)
        : begin_(range.first), end_(range.second), map_(map) {}

    iterator begin() const { return iterator(begin_, map_); }
    iterator end() const { return iterator(end_, map_); }
    bool empty() const { return begin_ == end_; }

private:
    BaseIterator begin_;
    BaseIterator end_;
    Map map_;
};

} // namespace velk::data_flow
