#pragma once

#include <memory>
#include <string>

#include "ir/data_flow/access_node.h"
#include "types/type.h"

namespace velk::data_flow {

// A literal value of a given type. The literal text is held in data() and is written into
// generated code as it stands, which is why validation holds it to the literal rule
// (ir/literal_rule.h) and refuses a text that names a container: that read would be in no
// memlet, so passes that follow the data flow could not see it.
class ConstantNode : public AccessNode {
public:
    ConstantNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 DataFlowGraph& parent, const std::string& data, const types::IType& type);

    const types::IType& type() const { return *type_; }

    void validate(const Function& function) const override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;

private:
    std::unique_ptr<types::IType> type_;
};

} // namespace velk::data_flow
