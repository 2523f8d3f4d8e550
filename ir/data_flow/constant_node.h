#pragma once

#include <memory>
#include <string>

#include "ir/data_flow/access_node.h"
#include "types/type.h"

namespace velk::data_flow {

// A literal value of a given type. The literal text is held in data() and is written into
// generated code as it stands, which is why validation refuses anything but a number,
// true/false or a plain expression over well-formed names.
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

// Whether `text` may stand as a literal in generated code: "true", "false", a numeric literal,
// or one line of expression text that the symbolic parser reads, whose names pass the
// container-name rule and which calls no function.
bool is_valid_literal(const std::string& text);

} // namespace velk::data_flow
