#pragma once

// Spreads a sequential Map nested in a CUDA Map over the next grid axis (X gives Y, Y gives Z),
// so its iterations run on threads of the same kernel. Only the schedule type changes; the
// outer map's offload already moved the data.
//
// Applicable only when the map is the outer map's whole body (a statement beside it, or a
// symbol assignment after it, would run once per thread of the new axis and race), starts at
// 0, steps by 1, has a condition free of the induction variables of the maps around it, and
// is a map the kernel emitter can write (cuda_parallelize_nested_map_test: "Applicability").

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "transformations/transformation.h"

namespace velk {
namespace structured_control_flow {
class Map;
}

namespace transformations {

class CUDAParallelizeNestedMap : public Transformation {
public:
    CUDAParallelizeNestedMap(structured_control_flow::Map& map, std::size_t block_size);

    std::string name() const override { return "CUDAParallelizeNestedMap"; }

    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    // Throws InvalidVELKException "Parent loop is Z dimension, cannot parallelize nested map."
    // under a map on Z. Discards no analysis.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // {"transformation_type", "subgraph", "parameters": {"block_size"}} and the plain "loop"
    // and "block_size".
    void to_json(nlohmann::json& description) const override;
    // Reads the structured form where present, else "loop" and "block_size". An id without an
    // element: "Element with ID <id> not found."; one that is no map: "Element with ID <id> is
    // not a loop." (both InvalidTransformationDescriptionException).
    static CUDAParallelizeNestedMap from_json(builder::StructuredVELKBuilder& builder,
                                              const nlohmann::json& description);

private:
    structured_control_flow::Map& map_;
    std::size_t block_size_;
};

}  // namespace transformations
}  // namespace velk
