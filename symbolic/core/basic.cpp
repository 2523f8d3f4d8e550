#include "symbolic/core/basic.h"

namespace symcore {

std::size_t hash_string(const std::string& s) noexcept {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
}

} // namespace symcore
