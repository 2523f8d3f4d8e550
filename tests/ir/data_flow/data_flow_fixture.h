/*
 * Builds small data-flow graphs for tests. DataFlowFixture keeps a function with declared
 * containers beside a graph, and its helpers add nodes and memlets to that graph and return
 * references to them. A test wires a graph by passing the nodes it got back to read, write or
 * memlet. Function and graph are not tied together here: they meet when a test passes the function
 * to a call such as validate or result_type.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function_fixture.h"
#include "symbolic/symbolic.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::test_support {

// A library node kind that exists only for tests.
class TestLibraryNode : public data_flow::LibraryNode {
public:
    // Outputs come before inputs, as in the library helper below. Both lists have the same type,
    // so swapping them would still compile.
    TestLibraryNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                    data_flow::DataFlowGraph& parent, const std::string& code,
                    const std::vector<std::string>& outputs,
                    const std::vector<std::string>& inputs)
        : LibraryNode(element_id, debug_info, vertex, parent, data_flow::LibraryNodeCode(code),
                      outputs, inputs, false, data_flow::ImplementationType_NONE) {}

    // The node reports no symbols and its replace does nothing, so a replacement leaves its code
    // and connectors as they were.
    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    // Id, vertex and parent come from the caller, because the copy may join another graph; debug
    // info, code and connectors come from this node.
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override {
        return std::make_unique<TestLibraryNode>(element_id, debug_info(), vertex, parent,
                                                 code().value(), outputs(), inputs());
    }
};

// A function with a few containers and one data-flow graph, filled as a builder would, ids
// counting from 1 in creation order.
struct DataFlowFixture {
    TestFunction function;
    data_flow::DataFlowGraph graph;
    // Nodes and memlets share this counter, so two nodes and then a memlet get 1, 2 and 3. An
    // element added straight through graph with an explicit id does not advance it.
    std::uint64_t next_id = 1;

    // Static, so that tests can name types as F::f64() without an instance.
    static types::Scalar scalar(types::PrimitiveType type) { return types::Scalar(type); }
    static types::Scalar f64() { return scalar(types::PrimitiveType::Double); }
    static types::Scalar i32() { return scalar(types::PrimitiveType::Int32); }
    static types::Scalar i64() { return scalar(types::PrimitiveType::Int64); }
    static types::Pointer ptr(const types::IType& pointee) { return types::Pointer(pointee); }

    DataFlowFixture() {
        function.add_argument("A", ptr(f64()));
        function.add_argument("B", ptr(f64()));
        function.add_argument("N", i64());
        function.add_transient("x", f64());
        function.add_transient("y", f64());
        function.add_transient("n", i32());
        function.add_transient("p", ptr(f64()));
        // Indices of subsets: every symbol must name a container.
        function.add_transient("i", i64());
        function.add_transient("j", i64());
    }

    data_flow::AccessNode& access(const std::string& data) {
        return graph.add_node<data_flow::AccessNode>(next_id++, DebugInfo(), data);
    }
    data_flow::ConstantNode& constant(const std::string& literal, const types::IType& type) {
        return graph.add_node<data_flow::ConstantNode>(next_id++, DebugInfo(), literal, type);
    }
    // Inputs come first here so that the output can default to "_out"; the node itself is built
    // with the output first.
    data_flow::Tasklet& tasklet(data_flow::TaskletCode code,
                                const std::vector<std::string>& inputs,
                                const std::string& output = "_out") {
        return graph.add_node<data_flow::Tasklet>(next_id++, DebugInfo(), code, output, inputs);
    }
    TestLibraryNode& library(const std::string& code, const std::vector<std::string>& outputs,
                             const std::vector<std::string>& inputs) {
        return graph.add_node<TestLibraryNode>(next_id++, DebugInfo(), code, outputs, inputs);
    }
    // Nodes created inside the argument list take their ids before the memlet does. With two such
    // calls in one list, C++ leaves open which runs first, so a test that compares ids should
    // create those nodes in separate statements.
    data_flow::Memlet& memlet(data_flow::DataFlowNode& src, const std::string& src_conn,
                              data_flow::DataFlowNode& dst, const std::string& dst_conn,
                              const symbolic::Subset& subset, const types::IType& base_type) {
        return graph.add_memlet(next_id++, DebugInfo(), src, src_conn, dst, dst_conn, subset,
                                base_type);
    }
    // A scalar read or write of a scalar container: the empty subset over its type.
    data_flow::Memlet& read(data_flow::DataFlowNode& src, data_flow::DataFlowNode& dst,
                            const std::string& dst_conn, const types::IType& type = f64()) {
        // The access node's end is "void" and dst_conn names the input of the reading node. The
        // default type matches x and y; n is declared as i32.
        return memlet(src, "void", dst, dst_conn, {}, type);
    }
    data_flow::Memlet& write(data_flow::DataFlowNode& src, data_flow::DataFlowNode& dst,
                             const std::string& src_conn = "_out",
                             const types::IType& type = f64()) {
        return memlet(src, src_conn, dst, "void", {}, type);
    }
};

inline symbolic::Expression sym(const std::string& name) { return symbolic::symbol(name); }

} // namespace velk::test_support
