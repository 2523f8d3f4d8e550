#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ir/data_flow/data_flow_node.h"

namespace velk::data_flow {

// A node that computes: it reads through its input connectors and writes through its output
// connectors. A connector is a name; its position in the list is its index.
class CodeNode : public DataFlowNode {
public:
    const std::vector<std::string>& outputs() const { return outputs_; }
    std::vector<std::string>& outputs() { return outputs_; }
    const std::vector<std::string>& inputs() const { return inputs_; }
    std::vector<std::string>& inputs() { return inputs_; }

    // Throw std::out_of_range for an index past the connector list.
    const std::string& output(std::size_t index) const { return outputs_.at(index); }
    const std::string& input(std::size_t index) const { return inputs_.at(index); }

    // Whether input connector `index` is fed by a constant node.
    bool has_constant_input(std::size_t index) const;

    // Refuses a connector that breaks the connector rule (check_connector_names), then a code
    // node fed by (or feeding) two access nodes of one container.
    void validate(const Function& function) const override;

    // Every connector, outputs first, through check_connector_name (ir/name_rules.h).
    void check_connector_names() const;
    // Generated code declares each connector as a local: one named like a container or
    // external would hide it (double x = x;), a silently wrong value. Throws
    // InvalidVELKException "Connector <name> has the name of a container".
    void check_connectors_hide_no_container(const Function& function) const;

protected:
    CodeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             DataFlowGraph& parent, const std::vector<std::string>& outputs,
             const std::vector<std::string>& inputs);

private:
    std::vector<std::string> outputs_;
    std::vector<std::string> inputs_;
};

} // namespace velk::data_flow
