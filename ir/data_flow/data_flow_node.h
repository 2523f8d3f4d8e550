#pragma once

#include <cstdint>
#include <memory>

#include "ir/element.h"
#include "ir/graph/graph.h"

namespace velk::data_flow {

class DataFlowGraph;

// A node of one data-flow graph: it knows its vertex in the graph's topology and the graph
// that owns it. Both change only when the graph hands the node to another (move_part).
class DataFlowNode : public Element {
public:
    DataFlowNode(const DataFlowNode&) = delete;
    DataFlowNode& operator=(const DataFlowNode&) = delete;

    graph::Vertex vertex() const { return vertex_; }
    const DataFlowGraph& get_parent() const { return *parent_; }
    DataFlowGraph& get_parent() { return *parent_; }

    // A copy of this node with new identity and place; the caller adds it to `parent`.
    virtual std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                DataFlowGraph& parent) const = 0;

protected:
    DataFlowNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 DataFlowGraph& parent)
        : Element(element_id, debug_info), vertex_(vertex), parent_(&parent) {}

private:
    friend class DataFlowGraph;

    graph::Vertex vertex_;
    DataFlowGraph* parent_;
};

} // namespace velk::data_flow
