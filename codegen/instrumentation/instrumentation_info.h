/*
 * Fixes the names for element kinds and execution targets, and bundles what is known of one
 * instrumented region. The code that writes the instrumentation calls puts the ids, kinds and loop
 * figures into the metadata record before the region and reads the metrics after it. Loop info and
 * metrics are held by value, so the caller's own objects may go away once the bundle is built.
 */
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "analysis/loop_info.h"
#include "ir/string_enum.h"

namespace velk::codegen {

// Element kinds of an instrumented region, as written into its metadata record.
inline constexpr StringEnumConstant ElementType_Map = StringEnumConstant::of<"map">();
inline constexpr StringEnumConstant ElementType_For = StringEnumConstant::of<"for">();
inline constexpr StringEnumConstant ElementType_While = StringEnumConstant::of<"while">();
inline constexpr StringEnumConstant ElementType_Unknown = StringEnumConstant::of<"unknown">();
inline constexpr StringEnumConstant ElementType_H2DTransfer =
    StringEnumConstant::of<"h2d_transfer">();
inline constexpr StringEnumConstant ElementType_D2HTransfer =
    StringEnumConstant::of<"d2h_transfer">();
inline constexpr StringEnumConstant ElementType_Block = StringEnumConstant::of<"block">();
inline constexpr StringEnumConstant ElementType_IfElse = StringEnumConstant::of<"if_else">();
inline constexpr StringEnumConstant ElementType_Sequence = StringEnumConstant::of<"sequence">();
inline constexpr StringEnumConstant ElementType_Math = StringEnumConstant::of<"math">();

// Where a region executes.
inline constexpr StringEnumConstant TargetType_SEQUENTIAL = StringEnumConstant::of<"SEQUENTIAL">();
inline constexpr StringEnumConstant TargetType_CPU_PARALLEL =
    StringEnumConstant::of<"CPU_PARALLEL">();
inline constexpr StringEnumConstant TargetType_CUDA = StringEnumConstant::of<"CUDA">();

// What the dispatcher of one instrumented region knows about it: written into the region's
// metadata record at entry, its metrics (name to target-language expression) reported at exit.
class InstrumentationInfo {
public:
    using Metrics = std::unordered_map<std::string, std::string>;

    InstrumentationInfo(std::uint64_t element_id, const StringEnum& element_type,
                        const StringEnum& target_type, const analysis::LoopInfo& loop_info,
                        const Metrics& metrics)
        : element_id_(element_id), element_type_(element_type), target_type_(target_type),
          loop_info_(loop_info), metrics_(metrics) {}

    std::uint64_t element_id() const { return element_id_; }
    const StringEnum& element_type() const { return element_type_; }
    // Reaches the record as text only: the event set comes from the plan's entry for the element,
    // so another value here does not change what is measured.
    const StringEnum& target_type() const { return target_type_; }
    const analysis::LoopInfo& loop_info() const { return loop_info_; }
    const Metrics& metrics() const { return metrics_; }

private:
    // Goes into the record as given, while the region id and the local names use the element's own
    // id; the two agree only if the caller passes the id of that element.
    std::uint64_t element_id_;
    StringEnum element_type_;
    StringEnum target_type_;
    analysis::LoopInfo loop_info_;
    // Values are pasted unquoted as expressions: a value of 8 * N becomes the last argument of its
    // metric call.
    Metrics metrics_;
};

} // namespace velk::codegen
