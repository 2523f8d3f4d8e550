#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::cuda {

// {"code": "CUDAOffloading", "size": <expression text, left out when empty>, "offset":
// <expression text, left out when 0; absent or null reads as 0>, "device_id": <expression
// text>, "transfer_direction": -1 | 0 | 1, "buffer_lifecycle": -1 | 0 | 1}, with the debug
// information also written flat. Reading refuses a direction or lifecycle outside -1..1
// (InvalidVELKException "Invalid transfer direction: <value>" / "Invalid buffer lifecycle:
// <value>") before it adds anything: such a node would have connectors but do nothing.
class CUDADataOffloadingNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override;
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override;
};

}  // namespace velk::cuda
