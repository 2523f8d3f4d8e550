#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::math::cmath {

// The JSON members of a C math node: "code", "name" (the C name of the call),
// "function_stem" and "primitive_type" (the type's number). Registered under "CMath" and the
// legacy "Intrinsic"; documents of the legacy form carry only "name", from whose suffix the
// type follows.
class CMathNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override;
    // Throws std::runtime_error "Invalid library node code" unless "code" is "CMath" or
    // "Intrinsic", and "Unknown CMath function: " + name for a name that is none of the C
    // names. The node is always created with the code "CMath".
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override;
};

} // namespace velk::math::cmath
