/*
 * Answers which containers of a function may share storage, based on what StorageAliases finds.
 * The run method turns that result into lookup tables in both directions, from pointer to storages
 * and from storage to pointers, and then merges containers linked through shared storage into
 * classes. The queries read these tables, so run has to come first; aliases_of also fills a cache
 * of its own on demand. on_base goes further than a yes or no and rewrites an access as indices
 * into the container its pointer starts in.
 */
#include "analysis/alias_analysis.h"

#include <algorithm>
#include <set>
#include <utility>

#include "analysis/user.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/memlet.h"
#include "ir/storage_aliases.h"
#include "ir/structured_velk.h"
#include "symbolic/polynomials.h"

namespace velk::analysis {

AliasAnalysis::AliasAnalysis(StructuredVELK& function) : Analysis(function) {}

AliasAnalysis::~AliasAnalysis() = default;

void AliasAnalysis::run(AnalysisManager&) {
    storage_ = StorageAliases::of(function_);
    storages_.clear();
    addressing_.clear();
    classes_.clear();
    aliases_.clear();

    for (const auto& [name, type] : function_.containers()) {
        if (type->type_id() != types::TypeID::Pointer) continue;
        const std::set<std::string> storage = storage_->storage_of(name);
        if (storage.size() < 2) continue;
        // Filled in the order of the function's containers, which is the order aliases_of later
        // walks them in.
        for (const std::string& root : storage) addressing_[root].push_back(name);
        // A std::set iterates in ascending order, so the vector is sorted; the binary search and
        // the merge in may_alias depend on that.
        storages_.emplace(name, std::vector<std::string>(storage.begin(), storage.end()));
    }

    // The classes: every pointer joins each storage it may address, in the function's order.
    std::unordered_map<std::string, std::string> parent;
    // A name without a parent is the top of its class. With P -> Q -> A, find(P) gives A and
    // relinks P directly to A.
    const auto find = [&](const std::string& name) {
        std::string top = name;
        for (auto it = parent.find(top); it != parent.end(); it = parent.find(top)) top = it->second;
        // Later finds go straight to the top.
        for (std::string at = name; at != top;) at = std::exchange(parent[at], top);
        return top;
    };
    for (const auto& [name, type] : function_.containers()) {
        const auto storage = storages_.find(name);
        if (storage == storages_.end()) continue;
        for (const std::string& root : storage->second) {
            const std::string a = find(name);
            const std::string b = find(root);
            // Linking a top to itself would make find loop forever, hence the test. If P may
            // address {A, P} and Q {A, Q}, P goes under A, then Q goes under A, and all three
            // share class A.
            if (a != b) parent[a] = b;
        }
    }
    // A second pass, because a top found earlier may still be put under another one while later
    // pointers are merged.
    for (const auto& [name, type] : function_.containers()) {
        if (has_aliases(name)) classes_.emplace(name, find(name));
    }
}

bool AliasAnalysis::may_alias(const std::string& a, const std::string& b) const {
    if (a == b) return true;
    const auto of_a = storages_.find(a);
    const auto of_b = storages_.find(b);
    // A container without an entry addresses only its own storage.
    if (of_a == storages_.end() && of_b == storages_.end()) return false;
    const auto holds = [](const auto& entry, const std::string& name) {
        return std::binary_search(entry->second.begin(), entry->second.end(), name);
    };
    // With an entry on one side only, the other container stands for just its own storage, so the
    // question is whether its name is in the list.
    if (of_a == storages_.end()) return holds(of_b, a);
    if (of_b == storages_.end()) return holds(of_a, b);
    // Both sorted: one merge.
    auto x = of_a->second.begin();
    auto y = of_b->second.begin();
    while (x != of_a->second.end() && y != of_b->second.end()) {
        if (*x == *y) return true;
        if (*x < *y) {
            ++x;
        } else {
            ++y;
        }
    }
    return false;
}

// Sharing counts from both ends: the container may address other storage, or some pointer may
// address the container's.
bool AliasAnalysis::has_aliases(const std::string& container) const {
    if (storages_.contains(container)) return true;
    const auto into = addressing_.find(container);
    return into != addressing_.end() && !into->second.empty();
}

// The returned reference stays valid while other containers are added to the cache, but run clears
// it.
const std::vector<std::string>& AliasAnalysis::aliases_of(const std::string& container) const {
    static const std::vector<std::string> none;
    if (!has_aliases(container)) return none;
    auto [it, fresh] = aliases_.try_emplace(container);
    if (!fresh) return it->second;
    // Starting with the container itself keeps it out of its own list.
    std::set<std::string> seen{container};
    const auto add = [&](const std::string& other) {
        // Drops storage names that are no container of the function, and names reached through
        // more than one root.
        if (function_.exists(other) && seen.insert(other).second) it->second.push_back(other);
    };
    // What it may address, and every pointer that may address any of that.
    const auto storage = storages_.find(container);
    // A container without an entry is its own single root. With P addressing {A, P} and Q
    // addressing {A, Q}, A gets P and Q, while P gets A and then Q.
    const std::vector<std::string> own{container};
    for (const std::string& root : storage == storages_.end() ? own : storage->second) {
        add(root);
        if (const auto into = addressing_.find(root); into != addressing_.end()) {
            for (const std::string& other : into->second) add(other);
        }
    }
    return it->second;
}

bool AliasAnalysis::unknown_origin(const std::string& pointer) const {
    return storage_->unknown_origin(pointer);
}

// Without a class the argument itself is returned by reference, so the string passed in must
// outlive the result.
const std::string& AliasAnalysis::alias_class(const std::string& container) const {
    const auto it = classes_.find(container);
    return it == classes_.end() ? container : it->second;
}

// All or nothing: one memlet that cannot be expressed on the base gives up the whole answer, since
// a shorter list would hide an access from the comparison.
std::optional<AliasAnalysis::OnBase> AliasAnalysis::on_base(const User& user) const {
    const std::string& name = user.container();
    if (!function_.exists(name)) return std::nullopt;
    const types::IType& type = function_.type(name);
    const symbolic::Expression bytes = StorageAliases::element_bytes(type);
    if (bytes.is_null()) return std::nullopt;
    const auto* access = dynamic_cast<const data_flow::AccessNode*>(user.element());
    if (access == nullptr) return std::nullopt;
    const std::optional<StorageAliases::Start> start = storage_->start_of(name);
    if (!start) return std::nullopt;
    // The start in whole elements of this pointer's kind.
    const auto [offset, rest] = symbolic::polynomial_div(start->bytes, bytes);
    if (offset.is_null() || rest.is_null() || !symbolic::eq(rest, symbolic::zero())) {
        return std::nullopt;
    }

    OnBase result{start->base, bytes, {}};
    const data_flow::DataFlowGraph& graph = access->get_parent();
    const auto take = [&](const data_flow::Memlet& memlet) {
        // A single index through the pointer's own type is required, because the offset is counted
        // in elements of that type.
        if (memlet.subset().size() != 1 || !(memlet.base_type() == type)) return false;
        result.subsets.push_back({symbolic::add(memlet.subset()[0], offset)});
        return true;
    };
    // Data written to a container enters its access node and data read leaves it, so the kind of
    // use selects the edges.
    if (user.use() == Use::WRITE) {
        for (const data_flow::Memlet& memlet : graph.in_edges(*access)) {
            if (!take(memlet)) return std::nullopt;
        }
    } else if (user.use() == Use::READ) {
        for (const data_flow::Memlet& memlet : graph.out_edges(*access)) {
            if (!take(memlet)) return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return result;
}

}  // namespace velk::analysis
