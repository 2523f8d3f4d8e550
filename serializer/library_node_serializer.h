#pragma once

#include <nlohmann/json.hpp>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/library_node.h"
#include "ir/structured_control_flow/block.h"

namespace velk {
namespace serializer {

// The JSON converter of one library-node kind. The generic data-flow writer and reader handle
// the members every library node has (type, element id, debug information, implementation
// type) and hand the rest to the converter registered under the node's code. Converters hold
// no state; one object serves one call.
class LibraryNodeSerializer {
public:
    virtual ~LibraryNodeSerializer() = default;

    // Called only for a node of this converter's kind. Returns an object holding at least
    // "code" and the kind's own members; the writer merge-patches it into the node's object,
    // so it must leave "type", "element_id" and "implementation_type" alone.
    virtual nlohmann::json serialize(const data_flow::LibraryNode& node) = 0;

    // Reads the kind's members and "debug_info" from the whole node object and creates the
    // node in `block` through `builder`. The caller then sets the stored element id and
    // implementation type.
    virtual data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                                builder::StructuredVELKBuilder& builder,
                                                structured_control_flow::Block& block) = 0;
};

} // namespace serializer
} // namespace velk
