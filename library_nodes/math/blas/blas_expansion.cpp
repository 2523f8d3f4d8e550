/*
 * Supplies the checks that a BLAS expansion makes on the graph around its node. They change
 * nothing and report a misfit as null, false or an empty optional, so an expansion can give up
 * quietly.
 */
#include "library_nodes/math/blas/blas_expansion.h"

#include <algorithm>
#include <exception>

#include "ir/data_flow/constant_node.h"
#include "types/utils.h"

namespace velk::math::blas::expansion {

structured_control_flow::Block* owning_block(data_flow::LibraryNode& node) {
    return dynamic_cast<structured_control_flow::Block*>(node.get_parent().get_parent());
}

bool graph_holds_only(const data_flow::DataFlowGraph& graph, const data_flow::LibraryNode& node,
                      std::initializer_list<const data_flow::DataFlowNode*> operands) {
    for (const data_flow::DataFlowNode& other : graph.nodes()) {
        // Nodes are compared by address: a second access node of the same container still counts
        // as a stranger.
        if (&other == &node) continue;
        if (std::find(operands.begin(), operands.end(), &other) == operands.end()) return false;
    }
    return true;
}

std::optional<types::Scalar> floating_element(const Function& function,
                                              const types::IType& base_type,
                                              const symbolic::Subset& subset) {
    // An exception from infer_type means "not expandable" here, so it must not reach the caller.
    try {
        const auto* scalar =
            dynamic_cast<const types::Scalar*>(&types::infer_type(function, base_type, subset));
        if (scalar == nullptr) return std::nullopt;
        if (!types::is_floating_kind(scalar->primitive_type())) return std::nullopt;
        return types::Scalar(scalar->primitive_type());
    } catch (const std::exception&) {  // the subset does not fit the type
        return std::nullopt;
    }
}

data_flow::AccessNode* source_container(data_flow::Memlet& memlet) {
    auto* access = dynamic_cast<data_flow::AccessNode*>(&memlet.src());
    // A constant passes the first cast as well and has to be ruled out by its own.
    if (access == nullptr || dynamic_cast<data_flow::ConstantNode*>(access) != nullptr) {
        return nullptr;
    }
    // An incoming memlet means the block also writes this container, and replacing the block would
    // lose that write.
    if (memlet.get_parent().in_degree(*access) != 0) return nullptr;
    return access;
}

} // namespace velk::math::blas::expansion
