/*
 * Implements the graph node for a stack allocation, whose whole state beyond the base class is one
 * symbolic byte count. Validation, substitution and cloning all work on that expression, and the
 * bound on it is built anew at each request, so it follows earlier replacements.
 */
#include "library_nodes/stdlib/alloca_node.h"

#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

AllocaNode::AllocaNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       data_flow::DataFlowGraph& parent, symbolic::Expression size)
    : LibraryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Alloca, {"_ret"}, {},
                  true, data_flow::ImplementationType_NONE),
      size_(std::move(size)) {}

std::vector<library_nodes::ParameterBound> AllocaNode::parameter_bounds() const {
    std::vector<library_nodes::ParameterBound> bounds;
    add_non_negative(bounds, size_, "AllocaNode: Size must not be negative");
    return bounds;
}

void AllocaNode::validate(const Function& function) const {
    CodeNode::validate(function);
    // Only a size known to be negative throws here; a symbolic size such as n stays undecided and
    // passes.
    library_nodes::refuse_failing(parameter_bounds());
}

void AllocaNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    size_ = symbolic::subs(size_, old, new_);
}

std::unique_ptr<data_flow::DataFlowNode> AllocaNode::clone(std::uint64_t element_id,
                                                           graph::Vertex vertex,
                                                           data_flow::DataFlowGraph& parent) const {
    // The copy takes the current size, with substitutions already applied, but gets its id, vertex
    // and graph from the caller.
    return std::make_unique<AllocaNode>(element_id, debug_info(), vertex, parent, size_);
}

std::vector<symbolic::Expression> AllocaNode::integer_parameters() const {
    return {size_};
}

} // namespace velk::stdlib
