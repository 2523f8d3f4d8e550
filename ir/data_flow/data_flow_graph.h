#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ir/data_flow/data_flow_node.h"
#include "ir/data_flow/handle_map.h"
#include "ir/data_flow/mapped_range.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/node_set.h"
#include "ir/graph/graph.h"

namespace velk::data_flow {

class AccessNode;
class CodeNode;
class LibraryNode;
class Tasklet;

// The data-flow multigraph of one block or state: it owns the nodes, keyed by vertex, and the
// memlets, keyed by edge, and answers the structural questions about them. Every walk that a
// caller can see (views, node sets, validation) follows the insertion order of the vertex and
// edge lists, never the order of the hash maps, so results are the same in every run.
class DataFlowGraph {
    using NodeMap = HandleMap<DataFlowNode>;
    using MemletMap = HandleMap<Memlet>;

    template <bool Const>
    struct NodeOf {
        const NodeMap* nodes = nullptr;
        std::conditional_t<Const, const DataFlowNode&, DataFlowNode&> operator()(
            graph::Vertex vertex) const {
            return nodes->at(vertex);
        }
    };
    template <bool Const>
    struct MemletOf {
        const MemletMap* memlets = nullptr;
        std::conditional_t<Const, const Memlet&, Memlet&> operator()(const graph::Edge& edge) const {
            return memlets->at(edge.get_property());
        }
    };
    using VertexIterator = boost::graph_traits<graph::Graph>::vertex_iterator;
    using EdgeIterator = boost::graph_traits<graph::Graph>::edge_iterator;
    using InEdgeIterator = boost::graph_traits<graph::Graph>::in_edge_iterator;
    using OutEdgeIterator = boost::graph_traits<graph::Graph>::out_edge_iterator;

public:
    template <bool Const>
    using NodeRange = MappedRange<VertexIterator, NodeOf<Const>>;
    template <bool Const>
    using MemletRange = MappedRange<EdgeIterator, MemletOf<Const>>;
    template <bool Const>
    using InMemletRange = MappedRange<InEdgeIterator, MemletOf<Const>>;
    template <bool Const>
    using OutMemletRange = MappedRange<OutEdgeIterator, MemletOf<Const>>;

    // Makes the node to be stored under a freshly added vertex.
    using NodeMaker = std::function<std::unique_ptr<DataFlowNode>(graph::Vertex)>;
    // Makes the memlet to be stored under a freshly added edge.
    using MemletMaker = std::function<std::unique_ptr<Memlet>(const graph::Edge&)>;

    DataFlowGraph() = default;
    // Memlets go before the nodes they refer to.
    ~DataFlowGraph();
    DataFlowGraph(const DataFlowGraph&) = delete;
    DataFlowGraph& operator=(const DataFlowGraph&) = delete;

    // The owning block or state; null until the builder inserts the owner into a function.
    const Element* get_parent() const { return parent_; }
    Element* get_parent() { return parent_; }
    void set_parent(Element* parent) { parent_ = parent; }

    // ---- Editing (the builders' primitives) ----

    // Adds a vertex and stores under it the node `make` builds for it, which must carry that
    // vertex and name this graph. If `make` throws, the graph is unchanged.
    DataFlowNode& add_node(const NodeMaker& make);

    template <class Node, class... Args>
    Node& add_node(std::uint64_t element_id, const DebugInfo& debug_info, Args&&... args) {
        DataFlowNode& node = add_node([&](graph::Vertex vertex) -> std::unique_ptr<DataFlowNode> {
            return std::make_unique<Node>(element_id, debug_info, vertex, *this,
                                          std::forward<Args>(args)...);
        });
        return static_cast<Node&>(node);
    }

    // Adds an edge from `src` to `dst` (parallel edges allowed) and stores under it the memlet
    // `make` builds for it, which must carry that edge, this graph and the two nodes. Both
    // nodes must belong to this graph. If `make` throws, the graph is unchanged.
    Memlet& add_memlet(DataFlowNode& src, DataFlowNode& dst, const MemletMaker& make);

    Memlet& add_memlet(std::uint64_t element_id, const DebugInfo& debug_info, DataFlowNode& src,
                       const std::string& src_conn, DataFlowNode& dst,
                       const std::string& dst_conn, const symbolic::Subset& subset,
                       const types::IType& base_type);

    // Destroys the memlet and removes its edge.
    void remove_memlet(Memlet& memlet);

    // Destroys a node without memlets and removes its vertex. A node that still has memlets is
    // refused, since they would be left without an end.
    void remove_node(DataFlowNode& node);

    // Removes the data flow that only serves to produce `access_node`: walking upwards, every
    // producer goes together with its inputs, up to nodes that are still used elsewhere. A
    // code node that still feeds other nodes stays, with its inputs, and only loses its
    // memlets towards the removed part. `access_node` itself stays while it has readers.
    void clear_node(AccessNode& access_node);

    // Removes a code node with all its memlets, and the neighbours left without memlets.
    void clear_node(CodeNode& code_node);

    // Hands a part of this graph to `target`, another graph, in this graph's order: `memlets`
    // and `nodes`, which hold both ends of every memlet given. A node for which `copied`
    // answers true stays here and `target` receives a copy of it, made under `copy_id()`;
    // every other node moves with its object and id, and must have no memlet besides those
    // given. Memlets move with their objects and ids. The cost is the size of the part, not of
    // the graph. Throws InvalidVELKException, changing nothing, when an element is not this
    // graph's, an end of a memlet is not among the nodes or a moving node keeps a memlet here.
    void move_part(DataFlowGraph& target, std::vector<DataFlowNode*> nodes,
                   std::vector<Memlet*> memlets,
                   const std::function<bool(const DataFlowNode&)>& copied,
                   const std::function<std::uint64_t()>& copy_id);

    // ---- Queries ----

    std::size_t node_count() const { return nodes_.size(); }
    std::size_t memlet_count() const { return edges_.size(); }
    std::uint64_t in_degree(const DataFlowNode& node) const;
    std::uint64_t out_degree(const DataFlowNode& node) const;

    // Memlets entering (leaving) the node, in the order they were added.
    InMemletRange<true> in_edges(const DataFlowNode& node) const;
    InMemletRange<false> in_edges(const DataFlowNode& node);
    OutMemletRange<true> out_edges(const DataFlowNode& node) const;
    OutMemletRange<false> out_edges(const DataFlowNode& node);

    // All nodes (memlets), in the order they were added.
    NodeRange<true> nodes() const;
    NodeRange<false> nodes();
    MemletRange<true> edges() const;
    MemletRange<false> edges();

    // One slot per input (output) connector in connector order, holding the last memlet that
    // ends (starts) at the first connector of that name; null for an unconnected connector.
    std::vector<const Memlet*> in_edges_by_connector(const CodeNode& code_node) const;
    std::vector<Memlet*> in_edges_by_connector(const CodeNode& code_node);
    std::vector<const Memlet*> out_edges_by_connector(const CodeNode& code_node) const;
    std::vector<Memlet*> out_edges_by_connector(const CodeNode& code_node);

    NodeSet<const Tasklet> tasklets() const;
    NodeSet<Tasklet> tasklets();
    NodeSet<const LibraryNode> library_nodes() const;
    NodeSet<LibraryNode> library_nodes();
    // Access nodes, constant nodes included.
    NodeSet<const AccessNode> data_nodes() const;
    NodeSet<AccessNode> data_nodes();
    NodeSet<const AccessNode> reads() const;
    NodeSet<const AccessNode> writes() const;
    NodeSet<const DataFlowNode> sources() const;
    NodeSet<DataFlowNode> sources();
    NodeSet<const DataFlowNode> sinks() const;
    NodeSet<DataFlowNode> sinks();

    // Each neighbour once, in the order of the node's edges.
    NodeSet<const DataFlowNode> successors(const DataFlowNode& node) const;
    NodeSet<const DataFlowNode> predecessors(const DataFlowNode& node) const;

    // Every simple path from `from` to `to`, each as the memlets walked, in depth-first order.
    std::vector<std::vector<const Memlet*>> all_simple_paths(const DataFlowNode& from,
                                                             const DataFlowNode& to) const;

    // The number of weakly connected components and the component of each node, numbered in
    // the order in which their first node was added.
    std::pair<std::uint64_t, std::unordered_map<const DataFlowNode*, std::uint64_t>>
    weakly_connected_components() const;

    // ---- Whole-graph operations ----

    // Substitutes in every node, then in every memlet.
    void replace(const symbolic::Expression& old_expression,
                 const symbolic::Expression& new_expression);

    // Every node, then every memlet; throws InvalidVELKException at the first fault.
    void validate(const Function& function) const;

    // The order in which the nodes are treated as executed: deterministic, derived from the
    // graph's structure, connector and memlet order, ids, codes and names.
    std::vector<const DataFlowNode*> topological_sort() const;
    std::vector<DataFlowNode*> topological_sort();

    // The first (last) access node of every container in the topological order.
    std::unordered_map<std::string, const AccessNode*> dominators() const;
    std::unordered_map<std::string, const AccessNode*> post_dominators() const;
    std::unordered_map<std::string, AccessNode*> post_dominators();

private:
    // The node (memlet) stored under a vertex (edge); std::out_of_range if there is none.
    const DataFlowNode& node_of(graph::Vertex vertex) const { return nodes_.at(vertex); }
    DataFlowNode& node_of(graph::Vertex vertex) { return nodes_.at(vertex); }
    const Memlet& memlet_of(const graph::Edge& edge) const {
        return edges_.at(edge.get_property());
    }
    Memlet& memlet_of(const graph::Edge& edge) { return edges_.at(edge.get_property()); }

    // Throws InvalidVELKException unless the node (memlet) is owned by this graph.
    void check_owned(const DataFlowNode& node) const;
    void check_owned(const Memlet& memlet) const;

    graph::Graph graph_;
    // Both tables are filled and emptied together with the graph's vertex and edge lists, so
    // their insertion order is the order of those lists.
    NodeMap nodes_;
    MemletMap edges_;
    Element* parent_ = nullptr;
};

} // namespace velk::data_flow
