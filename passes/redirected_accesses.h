#pragma once

// What reference propagation and byte reference elimination do once they have pointed access
// nodes at another container: each redirected node gathers the reads that a tasklet it feeds
// makes through other access nodes of that container, and access nodes left without memlets
// go. A node is not merged where its graph writes the container elsewhere: a read moved off a
// written node would no longer wait for that write (reference_propagation_test:
// "GatheringKeepsAWriteBeforeItsRead").

#include <vector>

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace data_flow {
class AccessNode;
}

namespace passes {

// nodes in the order they were redirected, each once.
void gather_redirected_accesses(builder::StructuredVELKBuilder& builder,
                                const std::vector<data_flow::AccessNode*>& nodes);

}  // namespace passes
}  // namespace velk
