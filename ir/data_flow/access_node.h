#pragma once

#include <string>

#include "ir/data_flow/data_flow_node.h"

namespace velk::data_flow {

// A container of the function, read or written by the code nodes it is joined to.
class AccessNode : public DataFlowNode {
public:
    AccessNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               DataFlowGraph& parent, const std::string& data);

    const std::string& data() const { return data_; }
    // Redirects the node to another container; its memlets are not touched.
    void data(const std::string& data) { data_ = data; }

    void validate(const Function& function) const override;
    // Renames the container when both are symbols and the old one is this node's container.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;

private:
    std::string data_;
};

} // namespace velk::data_flow
