/*
 * Keeps the settings of a CUDA map as text in the property map of its schedule type, so the
 * functions here are static and share no state beyond that map. Readers parse the text and throw
 * on a bad axis or block size, while writers replace the entry without checking it. The block size
 * depends on the axis when it is not stored.
 */
#include "targets/cuda/schedule_type_cuda.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "ir/exceptions.h"
#include "ir/structured_control_flow/schedule_properties.h"
#include "serializer/json_serializer.h"

namespace velk::cuda {

using structured_control_flow::ScheduleType;

// A local static is built on first use, so the name is ready even for code that runs during static
// initialization, and the returned reference stays valid.
const std::string& ScheduleType_CUDA::value() {
    static const std::string value("CUDA");
    return value;
}

CUDADimension ScheduleType_CUDA::dimension(const ScheduleType& schedule_type) {
    const auto& properties = schedule_type.properties();
    auto it = properties.find("dimension");
    if (it == properties.end()) {
        throw std::out_of_range("CUDA schedule property dimension is missing");
    }
    const std::optional<int> dimension = structured_control_flow::cuda_dimension_of(it->second);
    if (!dimension) {
        throw std::invalid_argument("CUDA schedule property dimension must be 0, 1 or 2: " +
                                    it->second);
    }
    // The cast relies on the enumerators having the values 0, 1 and 2, the same numbers the
    // property text holds.
    return static_cast<CUDADimension>(*dimension);
}

void ScheduleType_CUDA::dimension(ScheduleType& schedule_type, const CUDADimension& dimension) {
    schedule_type.properties()["dimension"] = std::to_string(static_cast<int>(dimension));
}

std::int64_t ScheduleType_CUDA::default_block_size(CUDADimension dimension) {
    switch (dimension) {
        case X:
            return 32;
        case Y:
            return 8;
        case Z:
            return 4;
    }
    // Reached only by a value cast into the enum from outside its three enumerators.
    throw InvalidVELKException("Invalid CUDA dimension");
}

symbolic::Expression ScheduleType_CUDA::block_size(const ScheduleType& schedule_type) {
    const auto& properties = schedule_type.properties();
    auto it = properties.find("block_size");
    if (it != properties.end()) {
        // Read whole: "32);junk" or a count beyond the device's block would reach the launch.
        const std::optional<std::int64_t> size =
            structured_control_flow::cuda_block_size_of(it->second);
        if (!size) {
            throw std::invalid_argument(
                "CUDA schedule property block_size must be a positive integer up to " +
                std::to_string(structured_control_flow::max_cuda_block_size) + ": " + it->second);
        }
        return symbolic::integer(*size);
    }
    // Only this path needs the axis: a map with neither property throws std::out_of_range for the
    // dimension, whereas a stored block size is returned without looking at it.
    return symbolic::integer(default_block_size(dimension(schedule_type)));
}

void ScheduleType_CUDA::block_size(ScheduleType& schedule_type, symbolic::Expression block_size) {
    // An expression such as N, or a count such as 2048, is stored without complaint; the error
    // comes later, when the reader above parses the text.
    schedule_type.properties()["block_size"] = serializer::JSONSerializer::expression(block_size);
}

bool ScheduleType_CUDA::nested_sync(const ScheduleType& schedule_type) {
    const auto& properties = schedule_type.properties();
    auto it = properties.find("nested_sync");
    return it != properties.end() && it->second == "true";
}

void ScheduleType_CUDA::nested_sync(ScheduleType& schedule_type, bool nested_sync) {
    schedule_type.properties()["nested_sync"] = nested_sync ? "true" : "false";
}

}  // namespace velk::cuda
