#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::math::blas {

// The JSON members of a dot node: "code", "precision" (the enumerator's number), "n",
// "incx" and "incy" (expression text).
class DotNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override;
    // Throws std::runtime_error "Invalid library node code" unless "code" is "DOT". The
    // precision is taken as it stands; emission refuses what has no routine.
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override;
};

} // namespace velk::math::blas
