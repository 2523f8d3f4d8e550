/*
 * Computes access ranges for a region, keeps the results per region node and answers lookups from
 * them. The manager's run covers the root with the non-scalar arguments and externals, while the
 * region overload hands its containers to a fresh builder and stores what that yields. The
 * manager's run has to come first, since the region overload fetches the def-use and assumption
 * analyses through the manager recorded there.
 */
#include "analysis/mem_access_ranges.h"

#include <stdexcept>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/mem_access_ranges_builder.h"
#include "analysis/users.h"
#include "ir/structured_velk.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

MemAccessRanges::MemAccessRanges(StructuredVELK& function) : Analysis(function) {}

void MemAccessRanges::run(AnalysisManager& analysis_manager) {
    analysis_manager_ = &analysis_manager;
    std::unordered_set<std::string> containers;
    for (const auto* names : {&function_.arguments(), &function_.externals()}) {
        for (const std::string& name : *names) {
            if (function_.type(name).type_id() != types::TypeID::Scalar) containers.insert(name);
        }
    }
    run(function_.root(), std::move(containers));
}

void MemAccessRanges::run(const scf::ControlFlowNode& region,
                          std::unordered_set<std::string> containers) {
    if (!analysis_manager_) {
        throw std::logic_error("MemAccessRanges: a region needs the analysis manager's run first");
    }
    Users& users = analysis_manager_->get<Users>();
    auto& assumptions = analysis_manager_->get<AssumptionsAnalysis>();
    MemAccessRangesBuilder builder(function_, region, users, assumptions);
    // The builder keeps only the address of each name, so the set has to stay unchanged until
    // builder.run() returns.
    for (const std::string& name : containers) builder.add(name);
    builder.run();
    // This replaces the region's whole map: pointers handed out for it earlier become invalid, and
    // a call on the root with fewer containers also narrows what the one-argument get finds.
    results_.insert_or_assign(&region, std::move(builder.ranges()));
}

const MemAccessRange* MemAccessRanges::get(const std::string& container) const {
    return stored(container, function_.root());
}

const MemAccessRange* MemAccessRanges::get(const std::string& container,
                                           const scf::ControlFlowNode& region,
                                           std::unordered_set<std::string> containers) {
    run(region, std::move(containers));
    return stored(container, region);
}

const MemAccessRange* MemAccessRanges::stored(const std::string& container,
                                              const scf::ControlFlowNode& region) const {
    auto it = results_.find(&region);
    if (it == results_.end()) return nullptr;
    auto found = it->second.find(container);
    return found == it->second.end() ? nullptr : &found->second;
}

}  // namespace velk::analysis
