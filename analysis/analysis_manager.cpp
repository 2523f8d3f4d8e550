#include "analysis/analysis_manager.h"

namespace velk {
namespace analysis {

AnalysisManager::AnalysisManager(StructuredVELK& function) : function_(function) {}

AnalysisManager::AnalysisManager(StructuredVELK& function,
                                 const symbolic::AssumptionMap& additional_assumptions)
    : function_(function), additional_assumptions_(additional_assumptions) {}

AnalysisManager::~AnalysisManager() = default;

void AnalysisManager::invalidate_all() {
    // Move the cache out first: an analysis's destructor then never sees a half-emptied map.
    auto discarded = std::move(cache_);
    cache_.clear();
}

}  // namespace analysis
}  // namespace velk
