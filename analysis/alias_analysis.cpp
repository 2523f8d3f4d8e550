#include "analysis/alias_analysis.h"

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
    aliases_.clear();
    classes_.clear();

    // Each storage with the containers that may address it, in the function's order.
    std::unordered_map<std::string, std::vector<std::string>> addressing;
    std::vector<std::pair<std::string, std::set<std::string>>> storages;
    for (const auto& [name, type] : function_.containers()) {
        if (type->type_id() != types::TypeID::Pointer) continue;
        std::set<std::string> storage = storage_->storage_of(name);
        if (storage.size() < 2) continue;
        for (const std::string& root : storage) addressing[root].push_back(name);
        storages.emplace_back(name, std::move(storage));
    }
    if (storages.empty()) return;

    // The classes: every pointer joins each storage it may address.
    std::unordered_map<std::string, std::string> parent;
    const auto find = [&](std::string name) {
        while (true) {
            const auto it = parent.find(name);
            if (it == parent.end() || it->second == name) return name;
            name = it->second;
        }
    };
    for (const auto& [name, storage] : storages) {
        for (const std::string& root : storage) {
            const std::string a = find(name);
            const std::string b = find(root);
            if (a != b) parent[b] = a;
        }
    }

    for (const auto& [name, type] : function_.containers()) {
        std::set<std::string> seen{name};
        std::vector<std::string> others;
        const auto add = [&](const std::string& other) {
            if (function_.exists(other) && seen.insert(other).second) others.push_back(other);
        };
        // A container's own storage is addressed by the pointers into it; a pointer's, by
        // every container addressing what it may address.
        if (const auto into = addressing.find(name); into != addressing.end()) {
            for (const std::string& other : into->second) add(other);
        }
        if (type->type_id() == types::TypeID::Pointer) {
            for (const std::string& root : storage_->storage_of(name)) {
                add(root);
                if (const auto into = addressing.find(root); into != addressing.end()) {
                    for (const std::string& other : into->second) add(other);
                }
            }
        }
        if (others.empty()) continue;
        aliases_.emplace(name, std::move(others));
        classes_.emplace(name, find(name));
    }
}

bool AliasAnalysis::may_alias(const std::string& a, const std::string& b) const {
    if (a == b) return true;
    const auto it = aliases_.find(a);
    if (it == aliases_.end()) return false;
    for (const std::string& other : it->second) {
        if (other == b) return true;
    }
    return false;
}

const std::vector<std::string>& AliasAnalysis::aliases_of(const std::string& container) const {
    static const std::vector<std::string> none;
    const auto it = aliases_.find(container);
    return it == aliases_.end() ? none : it->second;
}

const std::string& AliasAnalysis::alias_class(const std::string& container) const {
    const auto it = classes_.find(container);
    return it == classes_.end() ? container : it->second;
}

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
        if (memlet.subset().size() != 1 || !(memlet.base_type() == type)) return false;
        result.subsets.push_back({symbolic::add(memlet.subset()[0], offset)});
        return true;
    };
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
