#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ir/data_flow/library_node.h"

namespace velk::data_flow {

inline constexpr StringEnumConstant LibraryNodeType_Invoke = StringEnumConstant::of<"Invoke">();

// A call node whose call may throw: the call runs inside a try block, and the last output,
// "_unwind", receives whether it threw. The constructor appends "_unwind" unless the given
// outputs already end with it, so clones and nodes read back keep exactly one.
class InvokeNode : public LibraryNode {
public:
    InvokeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               DataFlowGraph& parent, const std::string& callee_name,
               const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

    const std::string& callee_name() const { return callee_name_; }
    // Only "_unwind", or a first output other than "_ret": the result is discarded.
    bool is_void(const Function& function) const;
    bool is_indirect_call(const Function& function) const;

    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                        DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;

private:
    std::string callee_name_;
};

} // namespace velk::data_flow
