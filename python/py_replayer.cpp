#include "python/py_replayer.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "python/py_analysis_manager.h"
#include "python/py_structured_velk_builder.h"
#include "serializer/json_reading.h"
#include "transformations/replayer.h"

namespace velk::python {

void PyReplayer::apply(PyStructuredVELKBuilder& builder, PyAnalysisManager& analysis_manager,
                       const std::string& desc) const {
    if (&analysis_manager.function() != &builder.subject()) {
        throw std::runtime_error(
            "Replayer: the analysis manager was not made over the builder's function");
    }
    if (builder.has_open_region()) {
        throw std::runtime_error(
            "Replayer: the builder has an open if, else, while or for region");
    }
    const nlohmann::json description = serializer::reading::parse_whole(desc);

    // Analyses from before the last edit would describe nodes that may be gone; the ones the
    // replay leaves behind must not outlive it either. The builder is taken after the manager,
    // so the replay's edits count as a revision the manager has not seen.
    analysis_manager.invalidate_all();
    analysis::AnalysisManager& manager = analysis_manager.manager();
    const PyStructuredVELKBuilder::Snapshot before = builder.snapshot();
    builder::StructuredVELKBuilder& subject = builder.builder();
    // One entry at a time: those applied before a failing one stay applied, but the failing one
    // may have stopped midway (no id left for a new element, say). The function is then put
    // back and the entries before it are applied again, as they were to the same function.
    const auto replay = [&](const nlohmann::json& entries) {
        transformations::Replayer().replay(subject, manager, entries, false, 0);
    };
    std::size_t applied = 0;
    try {
        if (!description.is_array()) replay(description);
        for (const nlohmann::json& entry : description) {
            replay(nlohmann::json::array({entry}));
            ++applied;
        }
    } catch (...) {
        analysis_manager.invalidate_all();
        builder.restore(before);
        try {
            for (std::size_t k = 0; k < applied; ++k) {
                replay(nlohmann::json::array({description[k]}));
            }
        } catch (...) {
            analysis_manager.invalidate_all();
            builder.restore(before);
        }
        analysis_manager.invalidate_all();
        builder.forget_removed_elements();
        throw;
    }
    analysis_manager.invalidate_all();
    builder.forget_removed_elements();
}

} // namespace velk::python
