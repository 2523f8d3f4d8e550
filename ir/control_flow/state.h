#pragma once

#include <cstdint>
#include <memory>

#include "ir/data_flow/data_flow_graph.h"
#include "ir/element.h"
#include "ir/graph/graph.h"

namespace velk {
namespace builder {
class VELKBuilder;
}

namespace control_flow {

// One state of a state machine: a vertex of the function's graph and the data flow that runs
// when the state is entered.
class State : public Element {
public:
    // The graph starts empty and without a parent: the builder links it to the state when it
    // adds the state to a function.
    State(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex);
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() override;

    graph::Vertex vertex() const { return vertex_; }

    const data_flow::DataFlowGraph& dataflow() const { return *dataflow_; }
    data_flow::DataFlowGraph& dataflow() { return *dataflow_; }

    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    friend class builder::VELKBuilder;

    graph::Vertex vertex_;
    std::unique_ptr<data_flow::DataFlowGraph> dataflow_;
};

}  // namespace control_flow
}  // namespace velk
