#pragma once

// Hands one sequential Map to OpenMP threads by giving it the schedule type "CPU_PARALLEL",
// without properties; the OpenMP map emitter then writes it as a worksharing loop. Applicable
// only to a "SEQUENTIAL" map that OpenMP can share among threads (omp_loop_shape.h): any other
// map stays as it is (omp_transform_test: "RefusesWhatOpenMPCannotRun").

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "transformations/transformation.h"

namespace velk {
namespace structured_control_flow {
class Map;
}

namespace transformations {

class OMPTransform : public Transformation {
public:
    explicit OMPTransform(structured_control_flow::Map& map);

    std::string name() const override { return "OMPTransform"; }

    // Reports "not sequential" for a map of any other schedule type, "too little work to pay for
    // threads" for one whose work is a number below the threshold (omp_parallel_work.h), and
    // the shape refusal for a map OpenMP cannot run.
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    // Drops whatever properties the map's schedule type had; discards no analysis.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // {"transformation_type": "OMPTransform", "subgraph": {"0": {"element_id": id, "type": "map"}}}
    void to_json(nlohmann::json& description) const override;

    // A missing "subgraph", "0" or "element_id": InvalidTransformationDescriptionException
    // naming the key. std::runtime_error "Element with ID <id> not found." and "Element with ID
    // <id> is not a Map." for an id the function has no map under.
    static OMPTransform from_json(builder::StructuredVELKBuilder& builder,
                                  const nlohmann::json& description);

private:
    structured_control_flow::Map& map_;
};

}  // namespace transformations
}  // namespace velk
