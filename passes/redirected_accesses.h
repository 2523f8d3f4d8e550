#pragma once

// What reference propagation and byte reference elimination do once they have pointed access
// nodes at another container: each redirected node gathers the reads that a tasklet it feeds
// makes through other access nodes of that container, and access nodes left without memlets
// go. A node is not merged where its graph writes the container elsewhere: a read moved off a
// written node would no longer wait for that write (reference_propagation_test:
// "GatheringKeepsAWriteBeforeItsRead"). A library node must read a container through one
// access node, so two views of one array read by one node (GEMM of A and A) are gathered
// whatever the graph writes, when neither access node is written: reads with nothing
// before them stay unordered either way. Where that cannot be done the node is not
// redirected (would_split_library_operand; "LibraryNodeReadingTwoViewsOfOneArray").

#include <string>
#include <vector>

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace data_flow {
class AccessNode;
}

namespace passes {

// Whether pointing node at container would leave a library node it reads from or writes to
// with a second access node of container on that side that gathering cannot merge: a
// written one, or any second output.
bool would_split_library_operand(const data_flow::AccessNode& node,
                                 const std::string& container);

// nodes in the order they were redirected, each once.
void gather_redirected_accesses(builder::StructuredVELKBuilder& builder,
                                const std::vector<data_flow::AccessNode*>& nodes);

}  // namespace passes
}  // namespace velk
