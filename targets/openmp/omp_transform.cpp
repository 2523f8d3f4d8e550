/*
 * Decides whether a map may run on OpenMP threads, switches its schedule type, and turns that step
 * into JSON and back. can_be_applied runs its checks until one gives a reason; an empty reason
 * means yes. apply repeats none of them, so can_be_applied has to come first, on the same state of
 * the function.
 */
#include "targets/openmp/omp_transform.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/map.h"
#include "targets/openmp/omp_loop_shape.h"
#include "targets/openmp/omp_parallel_work.h"
#include "targets/openmp/omp_scalar_sharing.h"
#include "targets/openmp/schedule_type_omp.h"
#include "transformations/transformation_description.h"

namespace velk::transformations {

namespace scf = structured_control_flow;
using nlohmann::json;

// Only a reference is kept, so the map must outlive this object.
OMPTransform::OMPTransform(scf::Map& map) : map_(map) {}

bool OMPTransform::can_be_applied(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager) {
    std::string reason;
    if (map_.schedule_type().value() != scf::ScheduleType_Sequential::value()) {
        reason = "not sequential";
    } else {
        reason = omp::omp_loop_refusal(map_, analysis_manager.get<analysis::Users>());
        if (reason.empty()) {
            reason = omp::scalar_sharing(map_, builder.subject(), analysis_manager).refusal;
        }
        // Only work already known as a number is refused: 1000 is below 2^18 = 262144, while an
        // expression in N passes and is left to run time.
        if (reason.empty() && omp::too_little_work(omp::parallel_work(map_, analysis_manager))) {
            reason = "too little work to pay for threads";
        }
    }
    if (report_) {
        if (reason.empty()) {
            report_->transform_possible(this);
        } else {
            report_->transform_impossible(this, reason);
        }
    }
    return reason.empty();
}

void OMPTransform::apply(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) {
    builder.update_schedule_type(map_, scf::ScheduleType(omp::ScheduleType_OMP::value()));
    if (report_) report_->transform_applied(this);
}

void OMPTransform::to_json(json& j) const {
    j["transformation_type"] = name();
    description::write_loop(j, "0", map_);
}

OMPTransform OMPTransform::from_json(builder::StructuredVELKBuilder& builder, const json& j) {
    // The key "0" has to match the one to_json writes.
    const std::uint64_t element_id = description::loop_id(j, "0");
    Element* element = builder.find_element_by_id(element_id);
    if (!element) {
        throw std::runtime_error(description::not_found_message(element_id));
    }
    // An id can belong to another kind of element, such as a block, so finding it is not enough.
    auto* map = dynamic_cast<scf::Map*>(element);
    if (!map) {
        throw std::runtime_error("Element with ID " + std::to_string(element_id) +
                                 " is not a Map.");
    }
    return OMPTransform(*map);
}

}  // namespace velk::transformations
