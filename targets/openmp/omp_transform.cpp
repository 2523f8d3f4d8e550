#include "targets/openmp/omp_transform.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/map.h"
#include "targets/openmp/omp_loop_shape.h"
#include "targets/openmp/schedule_type_omp.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations {

namespace scf = structured_control_flow;
using nlohmann::json;

namespace {

const json& required(const json& object, const std::string& key) {
    if (object.is_object() && !object.contains(key)) {
        throw InvalidTransformationDescriptionException(
            "Transformation description is missing the key \"" + key + "\".");
    }
    return object.at(key);  // the library's type error for anything but an object
}

}  // namespace

OMPTransform::OMPTransform(scf::Map& map) : map_(map) {}

bool OMPTransform::can_be_applied(builder::StructuredVELKBuilder&,
                                  analysis::AnalysisManager& analysis_manager) {
    std::string reason;
    if (map_.schedule_type().value() != scf::ScheduleType_Sequential::value()) {
        reason = "not sequential";
    } else {
        reason = omp::omp_loop_refusal(map_, analysis_manager.get<analysis::Users>());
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

void OMPTransform::to_json(json& description) const {
    description["transformation_type"] = name();
    json& entry = description["subgraph"]["0"];
    entry["element_id"] = map_.element_id();
    entry["type"] = "map";
}

OMPTransform OMPTransform::from_json(builder::StructuredVELKBuilder& builder,
                                     const json& description) {
    const json& id_value = required(required(required(description, "subgraph"), "0"), "element_id");
    const auto element_id = id_value.get<std::uint64_t>();
    Element* element = builder.find_element_by_id(element_id);
    if (!element) {
        throw std::runtime_error("Element with ID " + std::to_string(element_id) + " not found.");
    }
    auto* map = dynamic_cast<scf::Map*>(element);
    if (!map) {
        throw std::runtime_error("Element with ID " + std::to_string(element_id) +
                                 " is not a Map.");
    }
    return OMPTransform(*map);
}

}  // namespace velk::transformations
