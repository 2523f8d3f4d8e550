/*
 * Converts an offloading node to a JSON object and back. Both directions depend on the same keys
 * and on the same integers for direction and lifecycle, so a change to either must be made on both
 * sides and still accept documents already written. The deserializer checks the node code first,
 * then rebuilds the fields and lets the builder create the node inside the block.
 */
#include "targets/cuda/cuda_data_offloading_node_serializer.h"

#include <cmath>
#include <cstdint>

#include "ir/exceptions.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_reading.h"
#include "targets/cuda/cuda_data_offloading_node.h"

namespace velk::cuda {

using offloading::BufferLifecycle;
using offloading::DataTransferDirection;
using serializer::JSONSerializer;
namespace reading = serializer::reading;

namespace {

// A number or boolean, a fraction truncated, that must be -1, 0 or 1.
std::int8_t sign_at(const nlohmann::json& object, const char* key, const char* what) {
    const nlohmann::json& value = reading::member(object, key);
    // Truncation goes toward zero: 1.9 reads as 1 and -0.5 as 0, while true reads as 1. A string
    // makes get<double> throw the JSON library's own type error.
    const double number =
        value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : std::trunc(value.get<double>());
    // Tested while still a double, because converting a value outside the range of std::int8_t is
    // undefined. The message shows the value as it stood in the document, before truncation.
    if (number != -1.0 && number != 0.0 && number != 1.0) {
        throw InvalidVELKException(std::string(what) + ": " + value.dump());
    }
    return static_cast<std::int8_t>(number);
}

}  // namespace

// The cast is unchecked, so the caller must pass a CUDADataOffloadingNode.
nlohmann::json CUDADataOffloadingNodeSerializer::serialize(const data_flow::LibraryNode& node) {
    const auto& offloading = static_cast<const CUDADataOffloadingNode&>(node);
    const DebugInfo& debug_info = node.debug_info();
    nlohmann::json object;
    object["type"] = "library_node";
    object["element_id"] = node.element_id();
    object["has"] = debug_info.has();
    object["filename"] = debug_info.filename();
    object["start_line"] = debug_info.start_line();
    object["start_column"] = debug_info.start_column();
    object["end_line"] = debug_info.end_line();
    object["end_column"] = debug_info.end_column();
    object["code"] = node.code().value();
    const symbolic::Expression size = offloading.size();
    // A missing size is written as an explicit null, which deserialize reads back as the empty
    // handle.
    object["size"] =
        size.is_null() ? nlohmann::json(nullptr) : nlohmann::json(JSONSerializer::expression(size));
    // Left out at 0, as documents without it mean.
    if (!symbolic::eq(offloading.offset(), symbolic::zero())) {
        object["offset"] = JSONSerializer::expression(offloading.offset());
    }
    object["device_id"] = JSONSerializer::expression(offloading.device_id());
    // The enum values are written as plain integers and must stay within -1 to 1, or sign_at will
    // refuse them on reading.
    object["transfer_direction"] = static_cast<int>(offloading.transfer_direction());
    object["buffer_lifecycle"] = static_cast<int>(offloading.buffer_lifecycle());
    return object;
}

data_flow::LibraryNode& CUDADataOffloadingNodeSerializer::deserialize(
    const nlohmann::json& object, builder::StructuredVELKBuilder& builder,
    structured_control_flow::Block& block) {
    reading::check_library_node_code(object, LibraryNodeType_CUDAOffloading);
    const DebugInfo debug_info = reading::debug_info_at(object);
    // Stays empty when the key is absent or null, which is valid for a free alone.
    symbolic::Expression size;
    if (auto it = object.find("size"); it != object.end() && !it->is_null()) {
        size = JSONSerializer::json_to_expression(*it);
    }
    // Starts at zero rather than empty, because the offset is later compared with symbolic::eq,
    // which needs non-empty handles.
    symbolic::Expression offset = symbolic::zero();
    if (auto it = object.find("offset"); it != object.end() && !it->is_null()) {
        offset = JSONSerializer::json_to_expression(*it);
    }
    const symbolic::Expression device_id = reading::expression_at(object, "device_id");
    const auto direction = static_cast<DataTransferDirection>(
        sign_at(object, "transfer_direction", "Invalid transfer direction"));
    const auto lifecycle = static_cast<BufferLifecycle>(
        sign_at(object, "buffer_lifecycle", "Invalid buffer lifecycle"));
    // Size, device id and offset have the same type, so swapping them here would still compile;
    // their order must follow the node's constructor.
    return builder.add_library_node<CUDADataOffloadingNode>(block, debug_info, size, device_id,
                                                            direction, lifecycle, offset);
}

}  // namespace velk::cuda
