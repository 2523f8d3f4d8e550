/*
 * Checks, renames and copies a graph node that refers to a container by name. The name is resolved
 * against the function only during validation, so a node can be built or redirected before its
 * container exists. Validation also asks the parent graph for the memlets at the node.
 */
#include "ir/data_flow/access_node.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "ir/function.h"

namespace velk::data_flow {

AccessNode::AccessNode(std::uint64_t element_id, const DebugInfo& debug_info,
                       graph::Vertex vertex, DataFlowGraph& parent, const std::string& data)
    : DataFlowNode(element_id, debug_info, vertex, parent), data_(data) {}

void AccessNode::validate(const Function& function) const {
    if (!function.exists(data_)) {
        throw InvalidVELKException("Access node " + data_ + " uses non-existent variable");
    }
    // A container is either read by value, by address or through a pointer here, not mixed:
    // edges of one direction must agree on their kind.
    auto check_uniform = [this](const auto& memlets) {
        // The first memlet sets the kind and later ones are compared with it, so the starting
        // value of kind is never compared and a node without edges passes.
        bool first = true;
        MemletType kind = MemletType::Computational;
        for (const Memlet& memlet : memlets) {
            if (first) {
                kind = memlet.type();
                first = false;
            } else if (memlet.type() != kind) {
                throw InvalidVELKException("Access node " + data_ +
                                           " used with multiple memlet types");
            }
        }
    };
    const DataFlowGraph& graph = get_parent();
    // The directions are checked apart, so the incoming kind may differ from the outgoing one.
    check_uniform(graph.out_edges(*this));
    check_uniform(graph.in_edges(*this));
}

// Replacing a symbol by something like N + 1 leaves the node alone, since a container can only
// take another name.
void AccessNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    if (old.is_null() || new_.is_null() || !symcore::is_a<symcore::Symbol>(*old) ||
        !symcore::is_a<symcore::Symbol>(*new_)) {
        return;
    }
    if (symcore::down_cast<symcore::Symbol>(*old).get_name() == data_) {
        data_ = symcore::down_cast<symcore::Symbol>(*new_).get_name();
    }
}

std::unique_ptr<DataFlowNode> AccessNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                DataFlowGraph& parent) const {
    // The copy refers to the same container and keeps the debug info, but takes its id, vertex and
    // graph from the caller.
    return std::make_unique<AccessNode>(element_id, debug_info(), vertex, parent, data_);
}

} // namespace velk::data_flow
