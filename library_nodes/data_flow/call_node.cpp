/*
 * Implements the call node and the callee test it shares with the invoke node. The callee is kept
 * only as a name and looked up in the Function passed to each query, so the type of that container
 * decides whether the call is direct or indirect. Validation runs the general code node checks
 * first and the callee's after them.
 */
#include "library_nodes/data_flow/call_node.h"

#include "ir/exceptions.h"
#include "ir/function.h"
#include "types/function_type.h"

namespace velk::data_flow {

CallNode::CallNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   DataFlowGraph& parent, const std::string& callee_name,
                   const std::vector<std::string>& outputs, const std::vector<std::string>& inputs)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Call, outputs, inputs,
                  true, ImplementationType_NONE),
      callee_name_(callee_name) {}

bool CallNode::is_void(const Function&) const {
    // Only the first output counts: {"_ret"} keeps the result, while {} and {"x", "_ret"} are both
    // void.
    return outputs().empty() || outputs().front() != "_ret";
}

bool CallNode::is_indirect_call(const Function& function) const {
    return function.type(callee_name_).type_id() == types::TypeID::Pointer;
}

void validate_callee(const CodeNode& node, const std::string& node_name,
                     const std::string& callee_name, const Function& function) {
    // Existence comes first because the type lookup below needs a known container.
    if (!function.exists(callee_name)) {
        throw InvalidVELKException(node_name + ": Function '" + callee_name + "' does not exist.");
    }
    const types::IType& type = function.type(callee_name);
    // A pointer callee ends the checks here: no parameter list is read for it, so its inputs are
    // not counted.
    if (type.type_id() == types::TypeID::Pointer) return;
    if (type.type_id() != types::TypeID::Function) {
        throw InvalidVELKException(node_name + ": '" + callee_name +
                                   "' is not a function or pointer.");
    }
    if (!function.is_external(callee_name)) {
        throw InvalidVELKException(node_name + ": Function '" + callee_name +
                                   "' must be declared.");
    }
    // The cast holds because the type id was found to be Function above. Two parameters and three
    // inputs give "Expected 2, got 3"; a variadic signature skips the count.
    const auto& signature = static_cast<const types::Function&>(type);
    if (!signature.is_var_arg() && node.inputs().size() != signature.num_params()) {
        throw InvalidVELKException(
            node_name +
            ": Number of inputs does not match number of function parameters. Expected " +
            std::to_string(signature.num_params()) + ", got " +
            std::to_string(node.inputs().size()));
    }
}

void CallNode::validate(const Function& function) const {
    CodeNode::validate(function);
    validate_callee(*this, "CallNode", callee_name_, function);
}

void CallNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<DataFlowNode> CallNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                              DataFlowGraph& parent) const {
    return std::make_unique<CallNode>(element_id, debug_info(), vertex, parent, callee_name_,
                                      outputs(), inputs());
}

// The callee is reported as a symbol so that a walk over symbols finds the container this node
// depends on.
symbolic::SymbolSet CallNode::symbols() const { return {symbolic::symbol(callee_name_)}; }

} // namespace velk::data_flow
