#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velk {

// A list of movable elements stored around a gap that stays where the last edit was. Passes
// walk a long sequence and insert or remove as they go; in a plain vector every such edit
// moves the whole rest of the list, here only the elements between this edit and the last.
// Indexing stays constant time.
//
// Indices are checked by the caller. Only reserve, insert and splice allocate, and they do it
// before anything changes; every other operation, and insert after a reserve that made room,
// cannot throw.
template <class T>
class GapVector {
public:
    std::size_t size() const { return buffer_.size() - (gap_end_ - gap_begin_); }
    bool empty() const { return size() == 0; }

    T& operator[](std::size_t i) { return buffer_[slot(i)]; }
    const T& operator[](std::size_t i) const { return buffer_[slot(i)]; }

    // Room for count elements in all.
    void reserve(std::size_t count) {
        if (count > size()) make_room(count - size());
    }

    void insert(std::size_t position, T value) {
        make_room(1);
        move_gap(position);
        buffer_[gap_begin_++] = std::move(value);
    }
    void push_back(T value) { insert(size(), std::move(value)); }

    // Removes element i and hands it over.
    T take(std::size_t i) {
        move_gap(i);
        return std::move(buffer_[gap_end_++]);
    }
    void erase(std::size_t first, std::size_t count) {
        move_gap(first);
        for (std::size_t k = 0; k < count; ++k) buffer_[gap_end_++] = T();
    }
    void pop_back() { erase(size() - 1, 1); }
    void clear() {
        buffer_.clear();
        gap_begin_ = gap_end_ = 0;
    }

    // Moves all of source's elements in, in order, before position; source is left empty.
    void splice(std::size_t position, GapVector& source) {
        make_room(source.size());
        move_gap(position);
        for (std::size_t k = 0; k < source.size(); ++k) {
            buffer_[gap_begin_++] = std::move(source[k]);
        }
        source.clear();
    }

    // The index of an element that match accepts, or size(). The search starts at the last
    // edit and widens from there, since a pass usually looks next at what it just edited
    // beside; it suits elements that occur once, such as owning pointers.
    template <class Match>
    std::size_t find_near_edit(Match match) const {
        const std::size_t n = size();
        for (std::size_t d = 0; d < n; ++d) {
            const bool after = gap_begin_ + d < n;
            const bool before = d < gap_begin_;
            if (!after && !before) break;
            if (after && match(buffer_[gap_end_ + d])) return gap_begin_ + d;
            if (before && match(buffer_[gap_begin_ - 1 - d])) return gap_begin_ - 1 - d;
        }
        return n;
    }

private:
    std::size_t slot(std::size_t i) const {
        return i < gap_begin_ ? i : i + (gap_end_ - gap_begin_);
    }

    // Puts the gap before element position; the elements in between change sides.
    void move_gap(std::size_t position) {
        const auto at = [this](std::size_t k) {
            return buffer_.begin() + static_cast<std::ptrdiff_t>(k);
        };
        if (position < gap_begin_) {
            std::move_backward(at(position), at(gap_begin_), at(gap_end_));
            gap_end_ -= gap_begin_ - position;
            gap_begin_ = position;
        } else if (position > gap_begin_) {
            const std::size_t count = position - gap_begin_;
            std::move(at(gap_end_), at(gap_end_ + count), at(gap_begin_));
            gap_begin_ += count;
            gap_end_ += count;
        }
    }

    // A gap of at least count slots, growing the buffer geometrically.
    void make_room(std::size_t count) {
        if (gap_end_ - gap_begin_ >= count) return;
        const std::size_t capacity = std::max(2 * buffer_.size(), size() + count);
        std::vector<T> grown(capacity);
        const std::size_t tail = buffer_.size() - gap_end_;
        std::move(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(gap_begin_),
                  grown.begin());
        std::move(buffer_.end() - static_cast<std::ptrdiff_t>(tail), buffer_.end(),
                  grown.end() - static_cast<std::ptrdiff_t>(tail));
        buffer_ = std::move(grown);
        gap_end_ = capacity - tail;
    }

    std::vector<T> buffer_;  // elements before the gap, the gap (empty slots), the rest
    std::size_t gap_begin_ = 0;
    std::size_t gap_end_ = 0;
};

}  // namespace velk
