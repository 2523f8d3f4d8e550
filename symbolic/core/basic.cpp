/*
 * Implements structural equality, the total order on nodes and the string hash, leaving the
 * comparison of content to each kind's equals_same and compare_same.
 */
#include "symbolic/core/basic.h"

#include <cstdint>

namespace symcore {

std::size_t hash_string(const std::string& s) noexcept {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
}

bool Basic::equals(const Basic& o) const {
    if (this == &o) return true;
    return type_ == o.type_ && hash_ == o.hash_ && equals_same(o);
}

int Basic::compare(const Basic& o) const {
    if (this == &o) return 0;
    if (type_ != o.type_) return type_ < o.type_ ? -1 : 1;
    return compare_same(o);
}

int unified_compare(const vec_basic& a, const vec_basic& b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int c = a[i]->compare(*b[i]);
        if (c != 0) return c;
    }
    // After an equal prefix the longer list ranks higher: sizes 3 and 2 give 1 - 0 = 1.
    return (a.size() > b.size()) - (a.size() < b.size());
}

} // namespace symcore
