#pragma once

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace data_flow {
class LibraryNode;
}
} // namespace velk

namespace velk::math::tensor::expansion {

// Makes node's block hold nothing but node and the access nodes at the ends of its memlets,
// so that an expansion may replace the whole block without taking other work with it
// (simplify() fuses independent tensor blocks, and chains of them, into one). Whatever else
// the block computes moves out: node's ancestors to a new block before it, everything else to
// a new block after it, which is a topological order of the graph. An access node used in
// two of the three blocks is copied into each; the block's transition assignments move to
// the last block. The largest of the three parts stays in the block and the others move out,
// keeping their objects: node itself may land in a new block, so callers read its graph
// again afterwards.
//
// Answers false, changing nothing, when node is not in a block, a neighbour of node
// is not an access node, a result of node is a constant or has another writer, or a memlet
// joins two code nodes that would land in different blocks. Answers true when the block is
// isolated (also when it already was).
bool isolate_node(builder::StructuredVELKBuilder& builder, data_flow::LibraryNode& node);

} // namespace velk::math::tensor::expansion
