/*
 * Ties a graph vertex to a data flow graph that the state creates and owns; validation and
 * replacement are handed straight to that graph.
 */
#include "ir/control_flow/state.h"

namespace velk {
namespace control_flow {

State::State(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex)
    : Element(element_id, debug_info),
      vertex_(vertex),
      dataflow_(std::make_unique<data_flow::DataFlowGraph>()) {}

State::~State() = default;

void State::validate(const Function& function) const { dataflow_->validate(function); }

void State::replace(symbolic::Expression old, symbolic::Expression new_) {
    dataflow_->replace(old, new_);
}

}  // namespace control_flow
}  // namespace velk
