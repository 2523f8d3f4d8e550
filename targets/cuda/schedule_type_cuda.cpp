#include "targets/cuda/schedule_type_cuda.h"

#include <string>

#include "ir/exceptions.h"
#include "serializer/json_serializer.h"

namespace velk::cuda {

using structured_control_flow::ScheduleType;

const std::string& ScheduleType_CUDA::value() {
    static const std::string value("CUDA");
    return value;
}

CUDADimension ScheduleType_CUDA::dimension(const ScheduleType& schedule_type) {
    return static_cast<CUDADimension>(std::stoi(schedule_type.properties().at("dimension")));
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
    throw InvalidVELKException("Invalid CUDA dimension");
}

symbolic::Expression ScheduleType_CUDA::block_size(const ScheduleType& schedule_type) {
    const auto& properties = schedule_type.properties();
    auto it = properties.find("block_size");
    if (it != properties.end()) return symbolic::integer(std::stoi(it->second));
    return symbolic::integer(default_block_size(dimension(schedule_type)));
}

void ScheduleType_CUDA::block_size(ScheduleType& schedule_type, symbolic::Expression block_size) {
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
