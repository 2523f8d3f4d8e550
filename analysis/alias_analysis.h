#pragma once

// Which containers may share storage: a pointer set to point into another container (P = E,
// under a branch or not, through a second pointer, a view with an offset, a pointer moved by
// arithmetic) may touch what that container holds, and a pointer of unknown origin may touch
// every argument of a compatible kind (ir/storage_aliases.h walks the function once). Every
// test of whether two accesses may touch one element asks here first, so that a write through
// P is tested against the reads of E: a loop that carries a value through P and E is no map
// (alias_analysis_test, data_dependency_analysis_test "AccessesThroughPointerCopies").
//
// Where both accesses reach one base from starts known exactly (a pointer set once to an
// offset in names the function never assigns), they are compared as indices into that base,
// so views of one buffer that lie apart stay independent.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis.h"
#include "symbolic/symbolic.h"

namespace velk {

class StorageAliases;

namespace analysis {

class User;

class AliasAnalysis : public Analysis {
public:
    explicit AliasAnalysis(StructuredVELK& function);
    ~AliasAnalysis() override;

    void run(AnalysisManager& analysis_manager) override;

    // Whether a and b may address the storage of one container (true for a == b).
    bool may_alias(const std::string& a, const std::string& b) const;
    // Whether some other container may share storage with the container.
    bool has_aliases(const std::string& container) const;
    // The other containers that may share storage with the container, in the function's
    // order; made on the first question about the container.
    const std::vector<std::string>& aliases_of(const std::string& container) const;
    // Whether nothing here knows where the pointer points (loaded, returned by a call, set
    // through its own address): it may then change where no move of it shows.
    bool unknown_origin(const std::string& pointer) const;
    // One name for every container that may share storage, directly or through others, with
    // the container: the container itself when it shares none.
    const std::string& alias_class(const std::string& container) const;

    // An access's subsets as indices into the container its storage starts in: one index each,
    // elements of `element_bytes` bytes, the same index for the same element.
    struct OnBase {
        std::string base;
        symbolic::Expression element_bytes;
        std::vector<symbolic::Subset> subsets;
    };
    // For a user at an access node of a pointer whose start is known exactly, and whose
    // memlets index it through its own type; none otherwise.
    std::optional<OnBase> on_base(const User& user) const;

private:
    std::shared_ptr<const StorageAliases> storage_;
    // For each pointer that may address more than its own, the storage it may address, sorted.
    std::unordered_map<std::string, std::vector<std::string>> storages_;
    // For each storage, the pointers that may address it, in the function's order.
    std::unordered_map<std::string, std::vector<std::string>> addressing_;
    std::unordered_map<std::string, std::string> classes_;
    mutable std::unordered_map<std::string, std::vector<std::string>> aliases_;
};

}  // namespace analysis
}  // namespace velk
