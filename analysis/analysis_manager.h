#pragma once

#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include "analysis/analysis.h"
#include "symbolic/assumptions.h"

namespace velk {

class StructuredVELK;

namespace analysis {

// The per-function cache of analyses. Each kind is computed on its first request and handed
// out unchanged until invalidate_all; whoever edits the function calls that before asking
// again. The manager and its analyses must not outlive the function.
class AnalysisManager {
public:
    explicit AnalysisManager(StructuredVELK& function);
    // Every analysis created by this manager starts with a copy of these assumptions.
    AnalysisManager(StructuredVELK& function,
                    const symbolic::AssumptionMap& additional_assumptions);
    AnalysisManager(const AnalysisManager&) = delete;
    AnalysisManager& operator=(const AnalysisManager&) = delete;
    ~AnalysisManager();

    // The cached analysis of class T, built and run first if there is none. T is registered
    // before it runs, so a nested request for T during its own run gets the unfinished
    // object instead of starting a second one. When construction or run throws, nothing
    // stays cached for T and the error passes on.
    template <class T>
    T& get();

    // What every analysis of this manager starts with.
    const symbolic::AssumptionMap& additional_assumptions() const { return additional_assumptions_; }

    // Discards every cached analysis; references obtained from them die with them.
    void invalidate_all();

private:
    StructuredVELK& function_;
    symbolic::AssumptionMap additional_assumptions_;
    std::unordered_map<std::type_index, std::unique_ptr<Analysis>> cache_;
};

template <class T>
T& AnalysisManager::get() {
    static_assert(std::is_base_of_v<Analysis, T>, "only analyses are cached");
    const std::type_index key(typeid(T));
    if (auto it = cache_.find(key); it != cache_.end()) return static_cast<T&>(*it->second);

    auto created = std::make_unique<T>(function_);
    T* analysis = created.get();
    cache_.insert_or_assign(key, std::move(created));
    analysis->additional_assumptions_ = additional_assumptions_;
    try {
        analysis->run(*this);
    } catch (...) {
        // A half-run analysis must not answer later requests. Only drop the entry if it is
        // still this object (run may have invalidated the cache itself).
        if (auto it = cache_.find(key); it != cache_.end() && it->second.get() == analysis) {
            cache_.erase(it);
        }
        throw;
    }
    return *analysis;
}

}  // namespace analysis
}  // namespace velk
