#pragma once

// Puts a function returned by the tuning service in place of its nest. The reply's ids and
// counter mean nothing in the user's function: its elements are written again with fresh ids
// of the function, so no id is used twice and later edits draw unused ones.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk {
class StructuredVELK;
namespace builder {
class StructuredVELKBuilder;
}
namespace structured_control_flow {
class Sequence;
}

namespace passes::rpc {

// Replaces the child at index of region, a sequence of builder's function, with the children
// of reply's root and adds the containers of reply the function lacks. With maps_as_loops every
// map of reply comes in as a for loop; the ids those loops have in the function are returned.
std::vector<std::uint64_t> splice_reply(builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Sequence& region,
                                        std::size_t index, const StructuredVELK& reply,
                                        bool maps_as_loops);

}  // namespace passes::rpc
}  // namespace velk
