#pragma once

#include <cstdint>
#include <string>

#include "ir/structured_control_flow/schedule_type.h"
#include "symbolic/symbolic.h"

namespace velk::cuda {

// The grid axis a "CUDA" map is spread over.
enum CUDADimension : std::int32_t { X = 0, Y = 1, Z = 2 };

// The settings a "CUDA" map carries as schedule-type properties, which travel with the map
// through the JSON form: "dimension" (the axis number), "block_size" (threads per block along
// that axis, expression text; 32 on X, 8 on Y, 4 on Z when absent) and "nested_sync" ("true"
// exactly, else false). Setters store whatever they are given.
class ScheduleType_CUDA {
public:
    // "CUDA", the schedule-type name of a map that runs as a kernel.
    static const std::string& value();

    // Exactly "0", "1" or "2"; a missing key throws std::out_of_range, any other text
    // std::invalid_argument, both naming the property.
    static CUDADimension dimension(const structured_control_flow::ScheduleType& schedule_type);
    static void dimension(structured_control_flow::ScheduleType& schedule_type,
                          const CUDADimension& dimension);

    // The stored number, else the axis default. A stored text that is not the digits of a
    // count from 1 to 1024 throws std::invalid_argument naming the property.
    static symbolic::Expression block_size(
        const structured_control_flow::ScheduleType& schedule_type);
    static void block_size(structured_control_flow::ScheduleType& schedule_type,
                           symbolic::Expression block_size);
    // Threads per block along the axis when the map does not say otherwise.
    static std::int64_t default_block_size(CUDADimension dimension);

    static bool nested_sync(const structured_control_flow::ScheduleType& schedule_type);
    static void nested_sync(structured_control_flow::ScheduleType& schedule_type, bool nested_sync);
};

}  // namespace velk::cuda
