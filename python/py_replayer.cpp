#include "python/py_replayer.h"

#include <cstddef>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "python/call_transaction.h"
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
    // The whole sequence in one replay, so that the analyses one entry reads serve the next. A
    // failing entry may have stopped midway (no id left for a new element, say): the function
    // is then put back and the entries before it are applied again in one replay, as they were
    // to the same function.
    transformations::Replayer replayer;
    try {
        replayer.replay(subject, manager, description, false, 0);
    } catch (...) {
        undo_and_rethrow(PyStructuredVELKBuilder::rollback_subject, [&] {
            const std::size_t applied = replayer.finished();
            analysis_manager.invalidate_all();
            builder.restore(before);
            if (applied > 0) {
                try {
                    const nlohmann::json first(
                        description.begin(),
                        description.begin() + static_cast<std::ptrdiff_t>(applied));
                    transformations::Replayer().replay(subject, manager, first, false, 0);
                } catch (...) {
                    analysis_manager.invalidate_all();
                    builder.restore(before);
                }
            }
            analysis_manager.invalidate_all();
            builder.forget_removed_elements();
        });
    }
    analysis_manager.invalidate_all();
    builder.forget_removed_elements();
}

} // namespace velk::python
