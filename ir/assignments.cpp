/*
 * Gives assignment tables a stable reading order and carries symbol replacement through both their
 * keys and their values.
 */
#include "ir/assignments.h"

#include <algorithm>

namespace velk {

std::vector<const Assignments::value_type*> sorted_assignments(const Assignments& assignments) {
    // The pointers lead into the caller's map, so they must not be used after it changes or dies.
    std::vector<const Assignments::value_type*> entries;
    entries.reserve(assignments.size());
    for (const auto& entry : assignments) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return symcore::RCPBasicKeyLess{}(a->first, b->first);
    });
    return entries;
}

void replace_in_assignments(Assignments& assignments, const symbolic::Expression& old,
                            const symbolic::Expression& new_) {
    if (symcore::is_a<symcore::Symbol>(*old) && symcore::is_a<symcore::Symbol>(*new_) &&
        !symbolic::eq(old, new_)) {
        auto it = assignments.find(symcore::rcp_static_cast<const symcore::Symbol>(old));
        if (it != assignments.end()) {
            auto renamed = symcore::rcp_static_cast<const symcore::Symbol>(new_);
            if (!assignments.replace_key(it, renamed).second) {
                // The new key is taken, so the value is saved before erase ends the iterator:
                // replacing i by j in {i: 1, j: 2} gives {j: 1}.
                symbolic::Expression value = it->second;
                assignments.erase(it);
                assignments.insert_or_assign(renamed, value);
            }
        }
    }
    // Renamed entries are covered too: i = i + 1 becomes j = j + 1.
    for (auto& entry : assignments) {
        entry.second = symbolic::subs(entry.second, old, new_);
    }
}

} // namespace velk
