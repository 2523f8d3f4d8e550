/*
 * Joins callers to the two interfaces: the pointer overloads reduce a transformation to its name
 * for the string overloads, and try_apply chains the test and the rewrite.
 */
#include "transformations/transformation.h"

#include <nlohmann/json.hpp>

namespace velk {

// The transformation must not be null: its name is read at once.
void PassReportConsumer::transform_impossible(const transformations::Transformation* transformation,
                                              const std::string& reason) {
    transform_impossible(transformation->name(), reason);
}

void PassReportConsumer::transform_possible(const transformations::Transformation* transformation) {
    transform_possible(transformation->name());
}

void PassReportConsumer::transform_applied(const transformations::Transformation* transformation) {
    transform_applied(transformation->name(), nlohmann::json());
}

namespace transformations {

void Transformation::set_report(PassReportConsumer* report) { report_ = report; }

bool Transformation::try_apply(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager) {
    // The answer is fixed before apply runs, so a returned true also means that apply finished
    // without throwing.
    const bool applicable = can_be_applied(builder, analysis_manager);
    if (applicable) apply(builder, analysis_manager);
    return applicable;
}

}  // namespace transformations
}  // namespace velk
