#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ir/data_flow/library_node.h"

namespace velk::data_flow {

inline constexpr StringEnumConstant LibraryNodeType_Call = StringEnumConstant::of<"Call">();

// A call of a function the generated code does not define. The callee is a container: an
// external of function type, called by its name, or a pointer holding the function's address,
// called through a function-pointer type spelled from the node's memlets. Inputs are the
// arguments in order; the result goes to "_ret" when that is the first output.
class CallNode : public LibraryNode {
public:
    CallNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             DataFlowGraph& parent, const std::string& callee_name,
             const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

    const std::string& callee_name() const { return callee_name_; }
    // No outputs, or a first output other than "_ret": the result is discarded.
    bool is_void(const Function& function) const;
    // The callee is a pointer container; a callee that is no container fails the lookup.
    bool is_indirect_call(const Function& function) const;

    void validate(const Function& function) const override;
    // The callee is a name, not an expression: nothing is substituted.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;

private:
    std::string callee_name_;
};

// The callee checks that call and invoke nodes share; `node_name` begins the messages.
void validate_callee(const CodeNode& node, const std::string& node_name,
                     const std::string& callee_name, const Function& function);

} // namespace velk::data_flow
