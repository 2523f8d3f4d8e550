/*
 * Owns one data-flow graph, created along with the node, and passes validation and symbol
 * replacement on to it.
 */
#include "ir/structured_control_flow/block.h"

#include "ir/exceptions.h"

namespace velk {
namespace structured_control_flow {

Block::Block(std::uint64_t element_id, const DebugInfo& debug_info)
    : ControlFlowNode(element_id, debug_info),
      dataflow_(std::make_unique<data_flow::DataFlowGraph>()) {}

Block::~Block() = default;

void Block::validate(const Function& function) const {
    dataflow_->validate(function);
    // A copied or moved graph could still name another block, so the link is compared by address.
    if (dataflow_->get_parent() != this) {
        throw InvalidVELKException("Block::validate: Dataflow parent does not point to self");
    }
}

void Block::replace(symbolic::Expression old, symbolic::Expression new_) {
    dataflow_->replace(old, new_);
}

}  // namespace structured_control_flow
}  // namespace velk
