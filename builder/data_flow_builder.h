#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/data_flow/tasklet_code.h"
#include "ir/debug_info.h"
#include "ir/literal_rule.h"
#include "ir/name_rules.h"

namespace velk {
namespace builder {

// The data-flow edits both builders offer on the graph of a Host (a state of a state machine,
// a block of a structured function). Every node or memlet takes one id, drawn after its vertex
// or edge exists and before it is constructed. Little is validated here: containers may not
// exist yet; only what generated code would print as it stands (literals, connector names)
// is checked.
//
// Derived draws the ids (new_element_id) and keeps two rules of its own:
// - run_adding_step(step): runs one adding step and decides what a failed one leaves drawn;
// - computational_base_type(access, access_is_source, subset): the base type a computational
//   memlet takes when none is given.
template <class Derived, class Host>
class DataFlowBuilder {
public:
    data_flow::AccessNode& add_access(Host& host, const std::string& data,
                                      const DebugInfo& debug_info = {}) const {
        return add_node<data_flow::AccessNode>(host, debug_info, data);
    }
    // data is the literal text, written into generated code as it stands: it must pass the
    // literal rule for the type (InvalidVELKException "ConstantNode <data> is not a valid
    // literal" and the like, before any id is drawn).
    data_flow::ConstantNode& add_constant(Host& host, const std::string& data,
                                          const types::IType& type,
                                          const DebugInfo& debug_info = {}) const {
        check_literal("ConstantNode ", data, type);
        return add_node<data_flow::ConstantNode>(host, debug_info, data, type);
    }
    data_flow::Tasklet& add_tasklet(Host& host, data_flow::TaskletCode code,
                                    const std::string& output,
                                    const std::vector<std::string>& inputs,
                                    const DebugInfo& debug_info = {}) const {
        return add_node<data_flow::Tasklet>(host, debug_info, code, output, inputs);
    }

    // A memlet between any two nodes of the host's graph; parallel memlets are allowed. The
    // graph refuses nodes of another graph before it adds the edge; a connector on a code
    // node's side must pass the connector rule.
    data_flow::Memlet& add_memlet(Host& host, data_flow::DataFlowNode& src,
                                  const std::string& src_conn, data_flow::DataFlowNode& dst,
                                  const std::string& dst_conn, const symbolic::Subset& subset,
                                  const types::IType& base_type,
                                  const DebugInfo& debug_info = {}) const {
        if (dynamic_cast<const data_flow::CodeNode*>(&src) != nullptr) {
            check_connector_name(src_conn);
        }
        if (dynamic_cast<const data_flow::CodeNode*>(&dst) != nullptr) {
            check_connector_name(dst_conn);
        }
        data_flow::DataFlowGraph& graph = host.dataflow();
        return self().run_adding_step([&]() -> data_flow::Memlet& {
            return graph.add_memlet(src, dst, [&](const graph::Edge& edge) {
                std::uint64_t id = self().new_element_id();
                return std::make_unique<data_flow::Memlet>(id, debug_info, edge, graph, src,
                                                           src_conn, dst, dst_conn, subset,
                                                           base_type);
            });
        });
    }

    // Computational memlets: the access node's end is "void".
    data_flow::Memlet& add_computational_memlet(Host& host, data_flow::AccessNode& src,
                                                data_flow::Tasklet& dst,
                                                const std::string& dst_conn,
                                                const symbolic::Subset& subset,
                                                const types::IType& base_type,
                                                const DebugInfo& debug_info = {}) const {
        return add_memlet(host, src, "void", dst, dst_conn, subset, base_type, debug_info);
    }
    data_flow::Memlet& add_computational_memlet(Host& host, data_flow::Tasklet& src,
                                                const std::string& src_conn,
                                                data_flow::AccessNode& dst,
                                                const symbolic::Subset& subset,
                                                const types::IType& base_type,
                                                const DebugInfo& debug_info = {}) const {
        return add_memlet(host, src, src_conn, dst, "void", subset, base_type, debug_info);
    }
    data_flow::Memlet& add_computational_memlet(Host& host, data_flow::AccessNode& src,
                                                data_flow::LibraryNode& dst,
                                                const std::string& dst_conn,
                                                const symbolic::Subset& subset,
                                                const types::IType& base_type,
                                                const DebugInfo& debug_info = {}) const {
        return add_memlet(host, src, "void", dst, dst_conn, subset, base_type, debug_info);
    }
    data_flow::Memlet& add_computational_memlet(Host& host, data_flow::LibraryNode& src,
                                                const std::string& src_conn,
                                                data_flow::AccessNode& dst,
                                                const symbolic::Subset& subset,
                                                const types::IType& base_type,
                                                const DebugInfo& debug_info = {}) const {
        return add_memlet(host, src, src_conn, dst, "void", subset, base_type, debug_info);
    }
    // Without a base type: the one Derived's rule gives, which subset must index down to a
    // scalar, else InvalidVELKException "Computational memlet must have a scalar type".
    // Either failure draws no id.
    data_flow::Memlet& add_computational_memlet(Host& host, data_flow::AccessNode& src,
                                                data_flow::Tasklet& dst,
                                                const std::string& dst_conn,
                                                const symbolic::Subset& subset,
                                                const DebugInfo& debug_info = {}) const {
        const types::IType& base_type = self().computational_base_type(src, true, subset);
        return add_memlet(host, src, "void", dst, dst_conn, subset, base_type, debug_info);
    }
    data_flow::Memlet& add_computational_memlet(Host& host, data_flow::Tasklet& src,
                                                const std::string& src_conn,
                                                data_flow::AccessNode& dst,
                                                const symbolic::Subset& subset,
                                                const DebugInfo& debug_info = {}) const {
        const types::IType& base_type = self().computational_base_type(dst, false, subset);
        return add_memlet(host, src, src_conn, dst, "void", subset, base_type, debug_info);
    }

    // "void" to "ref": dst takes the address of the element of src that subset selects.
    data_flow::Memlet& add_reference_memlet(Host& host, data_flow::AccessNode& src,
                                            data_flow::AccessNode& dst,
                                            const symbolic::Subset& subset,
                                            const types::IType& base_type,
                                            const DebugInfo& debug_info = {}) const {
        return add_memlet(host, src, "void", dst, "ref", subset, base_type, debug_info);
    }
    // Subset [0]. With src_is_pointer set, "void" to "deref": dst takes what src points to;
    // otherwise "deref" to "void": what dst points to takes src.
    data_flow::Memlet& add_dereference_memlet(Host& host, data_flow::AccessNode& src,
                                              data_flow::AccessNode& dst, bool src_is_pointer,
                                              const types::IType& base_type,
                                              const DebugInfo& debug_info = {}) const {
        const symbolic::Subset first{symbolic::zero()};
        if (src_is_pointer) {
            return add_memlet(host, src, "void", dst, "deref", first, base_type, debug_info);
        }
        return add_memlet(host, src, "deref", dst, "void", first, base_type, debug_info);
    }

protected:
    ~DataFlowBuilder() = default;

    // Adds a node of kind Node, built from (id, debug_info, vertex, graph, args...). The
    // connectors of a code node (a library-node kind names its own) must pass the connector
    // rule; otherwise the node goes again and its id is given back.
    template <class Node, class... Args>
    Node& add_node(Host& host, const DebugInfo& debug_info, Args&&... args) const {
        data_flow::DataFlowGraph& graph = host.dataflow();
        return self().run_adding_step([&]() -> Node& {
            return static_cast<Node&>(graph.add_node([&](graph::Vertex vertex) {
                std::uint64_t id = self().new_element_id();
                auto node = std::make_unique<Node>(id, debug_info, vertex, graph,
                                                   std::forward<Args>(args)...);
                if constexpr (std::is_base_of_v<data_flow::CodeNode, Node>) {
                    node->check_connector_names();
                }
                return node;
            }));
        });
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

} // namespace builder
} // namespace velk
