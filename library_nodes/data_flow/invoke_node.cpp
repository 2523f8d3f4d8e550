/*
 * Implements a call node variant whose outputs end with "_unwind". The constructor settles that
 * once, so the void test and the dispatcher can count on a list that is not empty and has the flag
 * last. The callee checks are those of the call node, with messages that begin with InvokeNode.
 */
#include "library_nodes/data_flow/invoke_node.h"

#include "ir/function.h"
#include "library_nodes/data_flow/call_node.h"

namespace velk::data_flow {

namespace {

// {} becomes {"_unwind"} and {"_ret"} becomes {"_ret", "_unwind"}, while a list already ending in
// the flag comes back unchanged.
std::vector<std::string> with_unwind(std::vector<std::string> outputs) {
    if (outputs.empty() || outputs.back() != "_unwind") outputs.push_back("_unwind");
    return outputs;
}

} // namespace

InvokeNode::InvokeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       DataFlowGraph& parent, const std::string& callee_name,
                       const std::vector<std::string>& outputs,
                       const std::vector<std::string>& inputs)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Invoke,
                  with_unwind(outputs), inputs, true, ImplementationType_NONE),
      callee_name_(callee_name) {}

bool InvokeNode::is_void(const Function&) const {
    // A single output can only be the flag, hence the limit of one where the call node tests for
    // an empty list.
    return outputs().size() <= 1 || outputs().front() != "_ret";
}

bool InvokeNode::is_indirect_call(const Function& function) const {
    return function.type(callee_name_).type_id() == types::TypeID::Pointer;
}

void InvokeNode::validate(const Function& function) const {
    CodeNode::validate(function);
    validate_callee(*this, "InvokeNode", callee_name_, function);
}

void InvokeNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<DataFlowNode> InvokeNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                DataFlowGraph& parent) const {
    return std::make_unique<InvokeNode>(element_id, debug_info(), vertex, parent, callee_name_,
                                        outputs(), inputs());
}

symbolic::SymbolSet InvokeNode::symbols() const { return {symbolic::symbol(callee_name_)}; }

} // namespace velk::data_flow
