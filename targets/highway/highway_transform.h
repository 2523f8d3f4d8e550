#pragma once

// Hands one sequential Map to the Highway SIMD back end by giving it the schedule type
// "HIGHWAY", without properties; the Highway map emitter then writes it as a vector loop. The
// test accepts only maps whose kernel compiles with Highway and computes what the sequential
// loop computes: a unit-stride loop bounded from above, whose body is straight-line data flow
// over values of one element width, reading memory contiguously in the induction variable or
// the same element in every iteration, with operations Highway has for their types and that
// give the C results (highway_transform_test: "Refusals"). Every refusal is an answer false
// with its reason, never an exception.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "symbolic/symbolic.h"
#include "transformations/transformation.h"
#include "types/primitive_type.h"

namespace velk {
class Function;
namespace structured_control_flow {
class ControlFlowNode;
class Map;
}  // namespace structured_control_flow

namespace transformations {

// How a memlet's subset moves with a map's induction variable.
enum MemletAccessType : int {
    UNSUPPORTED = 0,
    // The same element in every iteration.
    BROADCAST = 1,
    // Consecutive iterations, consecutive elements of the last dimension.
    CONTIGUOUS = 2,
};

class HighwayTransform : public Transformation {
public:
    explicit HighwayTransform(structured_control_flow::Map& map);

    std::string name() const override { return "HighwayTransform"; }

    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    // Drops whatever properties the map's schedule type had; discards no analysis.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // {"transformation_type": "HighwayTransform", "subgraph": {"0": {"element_id": id,
    // "type": "map"}}}
    void to_json(nlohmann::json& description) const override;
    // Fails as OMPTransform::from_json does.
    static HighwayTransform from_json(builder::StructuredVELKBuilder& builder,
                                      const nlohmann::json& description);

    // A MemletAccessType. An index through one of local_symbols (integer locals of the map)
    // is unsupported.
    static int classify_memlet_access_type(const symbolic::Subset& subset,
                                           const symbolic::Symbol& indvar,
                                           const symbolic::SymbolSet& local_symbols);

    // "HIGHWAY"
    static const std::string& schedule_type_value();
    // The lane type whose lane count steps the map's vector loop: Double when the body's values
    // are 64 bits wide (or it has none), Float for 32, UInt16 for 16 and UInt8 for 8 bits. A map
    // mixing widths is refused by can_be_applied; here the widest wins.
    static types::PrimitiveType lane_type(structured_control_flow::Map& map,
                                          const Function& function);
    // The run-time type name of a node's class, as the refusals and the emitter's errors give it.
    static std::string type_name(const structured_control_flow::ControlFlowNode& node);

    // The test without its schedule check: "" when the Highway emitter writes the map as a vector
    // loop that computes what the sequential loop computes, else the reason it would not. Code
    // generation asks it of every "HIGHWAY" map, since a loaded document or a tuning reply can
    // give that schedule to a map the test never saw (highway_map_dispatcher_test:
    // "UntestedMapsAreEmittedSequentially").
    std::string vector_refusal(const Function& function,
                               analysis::AnalysisManager& analysis_manager);

private:
    std::string refusal(const Function& function, analysis::AnalysisManager& analysis_manager);

    structured_control_flow::Map& map_;
};

}  // namespace transformations
}  // namespace velk
