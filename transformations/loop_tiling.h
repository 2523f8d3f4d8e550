#pragma once

// Strip-mines one loop by a fixed tile size: a new outer loop steps a fresh tile variable
// (i_tile0) from the loop's start by the tile size, and the loop itself becomes the inner loop
// running from the tile variable over at most one tile:
//   for (i = b; C(i); i + 1)  ->  for (t = b; C(t); t + S) { for (i = t; i < t + S && C(i); i + 1) }
// That runs the same iterations in the same order only when C is a bound that, once false,
// stays false: every clause of C that reads i is i < e or i <= e with e free of i and of what
// the body changes (i != 10 with tile 4 never ends). The body must not leave the loop by a
// Break or Return (a Break would leave only the tile), and i must not be read after the loop
// (an empty tiled loop never sets it). Tests: tests/transformations/loop_tiling_test.cpp.

#include <cstddef>
#include <cstdint>
#include <string>

#include "transformations/transformation.h"

namespace velk {
namespace structured_control_flow {
class StructuredLoop;
}

namespace transformations {

class LoopsById;

class LoopTiling : public Transformation {
public:
    // The sizes that can be applied: a size of 1 tiles nothing, and larger sizes than this
    // would not fit the 32-bit step of a 32-bit induction variable. A size above the trip
    // count gives one tile.
    static constexpr std::uint64_t min_tile_size = 2;
    static constexpr std::uint64_t max_tile_size = 2147483647;

    LoopTiling(structured_control_flow::StructuredLoop& loop, std::size_t tile_size);

    std::string name() const override { return "LoopTiling"; }
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;

    // "LoopTiling", "subgraph" -> "0" the loop, "parameters" -> "tile_size".
    void to_json(nlohmann::json& description) const override;
    static LoopTiling from_json(builder::StructuredVELKBuilder& builder,
                                const nlohmann::json& description,
                                LoopsById* loops = nullptr);

    // Before apply both throw InvalidVELKException "Accessing tiled loop before their
    // creation.". The inner loop is the given loop itself.
    structured_control_flow::StructuredLoop& inner_loop();
    structured_control_flow::StructuredLoop& outer_loop();

    structured_control_flow::StructuredLoop& loop() const { return loop_; }
    std::uint64_t tile_size() const { return tile_size_; }

private:
    structured_control_flow::StructuredLoop& loop_;
    std::uint64_t tile_size_;
    bool applied_ = false;
    structured_control_flow::StructuredLoop* inner_loop_ = nullptr;
    structured_control_flow::StructuredLoop* outer_loop_ = nullptr;
};

}  // namespace transformations
}  // namespace velk
