#include "python/py_replayer.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "python/py_analysis_manager.h"
#include "python/py_structured_velk_builder.h"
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
    const nlohmann::json description = nlohmann::json::parse(desc);

    // Analyses from before the last edit would describe nodes that may be gone; the ones the
    // replay leaves behind must not outlive it either. The builder is taken after the manager,
    // so the replay's edits count as a revision the manager has not seen.
    analysis_manager.invalidate_all();
    analysis::AnalysisManager& manager = analysis_manager.manager();
    builder::StructuredVELKBuilder& subject = builder.builder();
    try {
        transformations::Replayer().replay(subject, manager, description, false, 0);
    } catch (...) {
        analysis_manager.invalidate_all();
        builder.forget_removed_elements();
        throw;
    }
    analysis_manager.invalidate_all();
    builder.forget_removed_elements();
}

} // namespace velk::python
