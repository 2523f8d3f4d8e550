#pragma once

#include <cstdint>
#include <memory>

#include "ir/data_flow/data_flow_graph.h"
#include "ir/structured_control_flow/control_flow_node.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// A leaf of straight-line data flow.
class Block : public ControlFlowNode {
public:
    // The graph starts empty and without a parent: the builder links it to the block when it
    // inserts the block into a sequence.
    Block(std::uint64_t element_id, const DebugInfo& debug_info);
    ~Block() override;

    const data_flow::DataFlowGraph& dataflow() const { return *dataflow_; }
    data_flow::DataFlowGraph& dataflow() { return *dataflow_; }

    // The graph, then that the graph names this block as its parent.
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    friend class builder::StructuredVELKBuilder;

    std::unique_ptr<data_flow::DataFlowGraph> dataflow_;
};

}  // namespace structured_control_flow
}  // namespace velk
