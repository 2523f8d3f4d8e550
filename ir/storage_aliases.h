#pragma once

// Which containers' storage a container may address. A pointer that a reference memlet points
// into another container (a view, as add_gemm makes for an operand with a subset) addresses
// that container's storage, and so on through views of views; every container addresses its
// own. A pointer loaded through a dereference is not followed: nothing here knows where it
// points. Library nodes that cannot work in place ask this, so that an output reached through
// a view of an input is refused like the input itself (tests/ir/storage_aliases_test.cpp).

#include <set>
#include <string>
#include <unordered_map>

namespace velk {

class Function;

class StorageAliases {
public:
    // One walk over every data-flow graph of the function (either form).
    explicit StorageAliases(const Function& function);

    // container and every container whose storage it may address through views.
    std::set<std::string> storage_of(const std::string& container) const;

    // Whether the two may address one container's storage.
    bool alias(const std::string& a, const std::string& b) const;

private:
    // For each pointer that a reference memlet sets, the containers it is pointed into.
    std::unordered_map<std::string, std::set<std::string>> pointed_into_;
};

}  // namespace velk
