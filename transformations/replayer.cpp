#include "transformations/replayer.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "transformations/loop_distribute.h"
#include "transformations/loop_interchange.h"
#include "transformations/loop_tiling.h"
#include "transformations/out_local_storage.h"
#include "transformations/transformation_description.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations {

namespace {

std::unique_ptr<Transformation> read(builder::StructuredVELKBuilder& builder,
                                     const nlohmann::json& element) {
    const nlohmann::json& type = description::required(element, "transformation_type");
    if (type == "LoopTiling") return std::make_unique<LoopTiling>(LoopTiling::from_json(builder, element));
    if (type == "LoopDistribute") {
        return std::make_unique<LoopDistribute>(LoopDistribute::from_json(builder, element));
    }
    if (type == "LoopInterchange") {
        return std::make_unique<LoopInterchange>(LoopInterchange::from_json(builder, element));
    }
    if (type == "OutLocalStorage") {
        return std::make_unique<OutLocalStorage>(OutLocalStorage::from_json(builder, element));
    }
    throw InvalidTransformationDescriptionException("Unknown transformation: " +
                                                    type.get<std::string>());
}

}  // namespace

void Replayer::replay(builder::StructuredVELKBuilder& builder,
                      analysis::AnalysisManager& analysis_manager,
                      const nlohmann::json& description, bool skip, std::uint64_t) {
    if (!description.is_array()) throw std::runtime_error("Transformation data must be an array.");
    for (const nlohmann::json& element : description) {
        std::unique_ptr<Transformation> transformation = read(builder, element);
        if (transformation->can_be_applied(builder, analysis_manager)) {
            transformation->apply(builder, analysis_manager);
        } else if (!skip) {
            throw InvalidTransformationException("Transformation " + transformation->name() +
                                                 " cannot be applied.");
        }
        analysis_manager.invalidate_all();
    }
}

}  // namespace velk::transformations
