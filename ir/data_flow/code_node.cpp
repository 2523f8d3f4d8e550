/*
 * Holds the checks shared by nodes that compute, which name their inputs and outputs through
 * connectors. The node stores just those names; what is attached to them is found by walking the
 * memlets of the parent graph. Validation therefore needs the edges in place and follows each one
 * to the node at its other end. The test for connectors that share a container's name is separate,
 * and validate does not run it.
 */
#include "ir/data_flow/code_node.h"

#include <unordered_map>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/name_rules.h"

namespace velk::data_flow {

CodeNode::CodeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   DataFlowGraph& parent, const std::vector<std::string>& outputs,
                   const std::vector<std::string>& inputs)
    : DataFlowNode(element_id, debug_info, vertex, parent), outputs_(outputs), inputs_(inputs) {}

bool CodeNode::has_constant_input(std::size_t index) const {
    // An index past the last input throws std::out_of_range. The first edge arriving at the
    // connector decides, and an unconnected input counts as not constant.
    const std::string& connector = inputs_.at(index);
    for (const Memlet& memlet : get_parent().in_edges(*this)) {
        if (memlet.dst_conn() == connector) {
            return dynamic_cast<const ConstantNode*>(&memlet.src()) != nullptr;
        }
    }
    return false;
}

namespace {

// The access node at the far end of `memlet`, or nullptr for a constant. A memlet joining two
// code nodes is malformed; its own check reports it.
const AccessNode* far_access_node(const Memlet& memlet, const DataFlowNode& far_end,
                                  const Function& function) {
    if (dynamic_cast<const ConstantNode*>(&far_end) != nullptr) {
        return nullptr;
    }
    if (const auto* access = dynamic_cast<const AccessNode*>(&far_end)) {
        return access;
    }
    // The memlet's own check goes first so that its more specific error wins; the throw below
    // makes sure that no such edge gets through if that check returns.
    memlet.validate(function);
    throw InvalidVELKException(
        "Memlet: Computation memlets must connect a code node and an access node");
}

} // namespace

void CodeNode::check_connector_names() const {
    for (const std::string& connector : outputs_) check_connector_name(connector);
    for (const std::string& connector : inputs_) check_connector_name(connector);
}

void CodeNode::check_connectors_hide_no_container(const Function& function) const {
    // Outputs are searched before inputs, so when both hold a clash the output connector is the
    // one named in the error.
    for (const auto* connectors : {&outputs_, &inputs_}) {
        for (const std::string& connector : *connectors) {
            if (function.exists(connector)) {
                throw InvalidVELKException("Connector " + connector +
                                           " has the name of a container");
            }
        }
    }
}

void CodeNode::validate(const Function& function) const {
    // Names are checked before any edge is followed, so a bad connector name is reported ahead of
    // a bad edge.
    check_connector_names();
    const DataFlowGraph& graph = get_parent();

    // One access node may feed several connectors, but two access nodes of one container may
    // not both feed (or both receive from) the same code node.
    std::unordered_map<std::string, const AccessNode*> readers;
    for (const Memlet& memlet : graph.in_edges(*this)) {
        const AccessNode* access = far_access_node(memlet, memlet.src(), function);
        if (access == nullptr) {
            continue;
        }
        // emplace keeps the first node seen for a container, and the comparison is by address. One
        // node of A feeding two connectors passes, since both edges give the same pointer; a
        // second node of A throws.
        auto [it, inserted] = readers.emplace(access->data(), access);
        if (!inserted && it->second != access) {
            throw InvalidVELKException("Two access nodes with the same data as iedge: " +
                                       access->data());
        }
    }

    // Writers get a table of their own, so a node computing A = A + 1 may read A through one
    // access node and write it through another.
    std::unordered_map<std::string, const AccessNode*> writers;
    for (const Memlet& memlet : graph.out_edges(*this)) {
        const AccessNode* access = far_access_node(memlet, memlet.dst(), function);
        if (access == nullptr) {
            continue;
        }
        auto [it, inserted] = writers.emplace(access->data(), access);
        if (!inserted && it->second != access) {
            throw InvalidVELKException("Two access nodes with the same data as oedge: " +
                                       access->data());
        }
    }
}

} // namespace velk::data_flow
