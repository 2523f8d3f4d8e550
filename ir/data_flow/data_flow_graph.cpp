/*
 * Edits, queries and checks a data-flow multigraph kept as a boost graph plus two tables, nodes_
 * and edges_, which own the node and memlet objects. An edit changes graph and tables together:
 * adding a new element creates its vertex or edge first, has the object built for it and then
 * files the object. Queries walk the boost lists and turn each vertex or edge into its object
 * through the tables. The clear_node overloads build on remove_memlet and remove_node, in that
 * order, since a node can go only once its memlets are gone. move_part relinks objects between two
 * graphs.
 */
#include "ir/data_flow/data_flow_graph.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/code_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "ir/known_symbols.h"
#include "ir/graph/components.h"
#include "ir/graph/paths.h"

namespace velk::data_flow {

DataFlowGraph::~DataFlowGraph() {
    edges_.clear();
    nodes_.clear();
}

// ---- Editing ----

void DataFlowGraph::check_owned(const DataFlowNode& node) const {
    // The parent pointer is compared first because a vertex of another graph means nothing as a
    // key here. The lookup then has to lead back to this very object, so a node that merely names
    // this graph as its parent, without being stored in it, is refused.
    if (&node.get_parent() == this) {
        if (nodes_.find(node.vertex()) == &node) {
            return;
        }
    }
    throw InvalidVELKException("DataFlowGraph: Node does not belong to this graph.");
}

void DataFlowGraph::check_owned(const Memlet& memlet) const {
    if (&memlet.get_parent() == this) {
        if (edges_.find(memlet.edge().get_property()) == &memlet) {
            return;
        }
    }
    throw InvalidVELKException("DataFlowGraph: Memlet does not belong to this graph.");
}

DataFlowNode& DataFlowGraph::add_node(const NodeMaker& make) {
    // The vertex has to exist before the node, whose maker takes it as an argument. Every failure
    // below therefore has to take the vertex out again, or the graph would hold a vertex with no
    // entry in nodes_.
    graph::Vertex vertex = boost::add_vertex(graph_);
    std::unique_ptr<DataFlowNode> node;
    try {
        node = make(vertex);
    } catch (...) {
        boost::remove_vertex(vertex, graph_);
        throw;
    }
    // The null test comes first, as the other two read through the pointer. A node carrying
    // another vertex would be filed under a key that its own vertex() does not lead back to, and
    // check_owned would then refuse it.
    if (!node || node->vertex() != vertex || &node->get_parent() != this) {
        boost::remove_vertex(vertex, graph_);
        throw InvalidVELKException("DataFlowGraph: Node does not belong to this graph.");
    }
    // The reference is taken before the pointer is moved from; the object keeps its address when
    // its ownership passes to the table.
    DataFlowNode& result = *node;
    nodes_.insert(vertex, std::move(node));
    return result;
}

Memlet& DataFlowGraph::add_memlet(DataFlowNode& src, DataFlowNode& dst, const MemletMaker& make) {
    // Both ends are checked before the edge is added, so a refusal here leaves nothing to undo.
    check_owned(src);
    check_owned(dst);
    auto [edge, place] = graph::add_placed_edge(graph_, src.vertex(), dst.vertex());
    std::unique_ptr<Memlet> memlet;
    try {
        memlet = make(edge);
    } catch (...) {
        graph::remove_placed_edge(graph_, edge, place);
        throw;
    }
    if (!memlet || !(memlet->edge() == edge) || &memlet->get_parent() != this ||
        &memlet->src() != &src || &memlet->dst() != &dst) {
        graph::remove_placed_edge(graph_, edge, place);
        throw InvalidVELKException("DataFlowGraph: Memlet does not belong to this graph.");
    }
    // The maker sees only the edge, so the place is filled in here. remove_memlet and move_part
    // hand it back to remove_placed_edge, which needs it along with the edge.
    memlet->place_ = place;
    Memlet& result = *memlet;
    edges_.insert(edge.get_property(), std::move(memlet));
    return result;
}

Memlet& DataFlowGraph::add_memlet(std::uint64_t element_id, const DebugInfo& debug_info,
                                  DataFlowNode& src, const std::string& src_conn,
                                  DataFlowNode& dst, const std::string& dst_conn,
                                  const symbolic::Subset& subset,
                                  const types::IType& base_type) {
    return add_memlet(src, dst, [&](const graph::Edge& edge) {
        return std::make_unique<Memlet>(element_id, debug_info, edge, *this, src, src_conn, dst,
                                        dst_conn, subset, base_type);
    });
}

void DataFlowGraph::remove_memlet(Memlet& memlet) {
    check_owned(memlet);
    // Edge and place are copied out first, because erasing the table entry destroys the memlet
    // that holds them.
    graph::Edge edge = memlet.edge();
    graph::EdgePlace place = memlet.place_;
    edges_.erase(edge.get_property());
    graph::remove_placed_edge(graph_, edge, place);
}

void DataFlowGraph::remove_node(DataFlowNode& node) {
    check_owned(node);
    graph::Vertex vertex = node.vertex();
    // Boost requires a vertex to have no edges when it is removed, so this test protects the graph
    // as well as the memlets. A memlet from the node to itself also counts and has to be removed
    // beforehand.
    if (boost::in_degree(vertex, graph_) > 0 || boost::out_degree(vertex, graph_) > 0) {
        throw InvalidVELKException("DataFlowGraph: Node still has memlets.");
    }
    nodes_.erase(vertex);
    boost::remove_vertex(vertex, graph_);
}

void DataFlowGraph::move_part(DataFlowGraph& target, std::vector<DataFlowNode*> nodes,
                              std::vector<Memlet*> memlets,
                              const std::function<bool(const DataFlowNode&)>& copied,
                              const std::function<std::uint64_t()>& copy_id) {
    // All refusals come before the first change, from here down to the count of memlets at each
    // moving node. That order is what lets a throw leave both graphs as they were, so a new check
    // belongs above the loop that releases the memlets.
    if (&target == this) {
        throw InvalidVELKException("DataFlowGraph: A part can only move to another graph.");
    }
    for (const DataFlowNode* node : nodes) check_owned(*node);
    for (const Memlet* memlet : memlets) check_owned(*memlet);
    // Sorting by table position makes the result independent of the order in which the caller
    // lists the part: with a, b, c added in that order, a request for {c, a} hands over a, then c.
    // The vectors are parameters taken by value, so the caller's own lists keep their order.
    std::ranges::sort(nodes, {}, [&](const DataFlowNode* node) {
        return nodes_.position(node->vertex());
    });
    std::ranges::sort(memlets, {}, [&](const Memlet* memlet) {
        return edges_.position(memlet->edge().get_property());
    });

    // The memlets given at each node, and the node that stands for it in `target`.
    std::unordered_map<const DataFlowNode*, std::pair<std::uint64_t, DataFlowNode*>> ends;
    ends.reserve(nodes.size());
    for (const DataFlowNode* node : nodes) ends.emplace(node, std::pair{0, nullptr});
    for (const Memlet* memlet : memlets) {
        const auto src = ends.find(&memlet->src());
        const auto dst = ends.find(&memlet->dst());
        if (src == ends.end() || dst == ends.end()) {
            throw InvalidVELKException("DataFlowGraph: A memlet moves without its ends.");
        }
        // A memlet counts once at each end, which matches in-degree plus out-degree. A node with
        // two memlets in and one out needs a count of 3 to move; a memlet from a node to itself
        // adds 2 on both sides of the comparison.
        ++src->second.first;
        ++dst->second.first;
    }
    for (const DataFlowNode* node : nodes) {
        // Copied nodes are exempt because the original stays here with its other memlets. `copied`
        // is asked again when the nodes are handed over, so it must give the same answer both
        // times.
        if (!copied(*node) && in_degree(*node) + out_degree(*node) != ends.at(node).first) {
            throw InvalidVELKException("DataFlowGraph: A moving node would leave a memlet behind.");
        }
    }

    std::vector<std::unique_ptr<Memlet>> moving;
    moving.reserve(memlets.size());
    // Memlets leave before the nodes, since a vertex may be removed only when it has no edges. The
    // count above ensures that these were the last edges of each moving node. `moving` owns the
    // released objects, so the raw pointers stay usable for removing the edges.
    for (Memlet* memlet : memlets) {
        moving.push_back(edges_.release(memlet->edge().get_property()));
        graph::remove_placed_edge(graph_, memlet->edge(), memlet->place_);
    }
    for (DataFlowNode* node : nodes) {
        DataFlowNode*& counterpart = ends.at(node).second;
        if (copied(*node)) {
            // The clone gets a fresh id and a vertex in `target`, and is recorded as the
            // counterpart, so that moving memlets are tied to it and not to the original, which
            // stays here.
            counterpart = &target.add_node(
                [&](graph::Vertex vertex) { return node->clone(copy_id(), vertex, target); });
            continue;
        }
        // Releasing the node and removing its vertex both need the old vertex, so they come before
        // vertex_ is overwritten with the one from `target`.
        std::unique_ptr<DataFlowNode> owned = nodes_.release(node->vertex());
        boost::remove_vertex(node->vertex(), graph_);
        node->vertex_ = boost::add_vertex(target.graph_);
        node->parent_ = &target;
        target.nodes_.insert(node->vertex_, std::move(owned));
        counterpart = node;
    }
    for (std::unique_ptr<Memlet>& memlet : moving) {
        // src_ and dst_ still point to the nodes of this graph. For a moved node the counterpart
        // is the same object, for a copied one it is the clone. All nodes have to be placed before
        // this loop, because the new edge needs the vertices of both counterparts.
        DataFlowNode& src = *ends.at(memlet->src_).second;
        DataFlowNode& dst = *ends.at(memlet->dst_).second;
        auto [edge, place] = graph::add_placed_edge(target.graph_, src.vertex(), dst.vertex());
        memlet->edge_ = edge;
        memlet->place_ = place;
        memlet->parent_ = &target;
        memlet->src_ = &src;
        memlet->dst_ = &dst;
        target.edges_.insert(edge.get_property(), std::move(memlet));
    }
}

void DataFlowGraph::clear_node(AccessNode& access_node) {
    check_owned(access_node);
    // A node can be queued more than once (a tasklet reading one access node through two
    // connectors queues it twice); a node already removed is never looked at again.
    std::unordered_set<const DataFlowNode*> removed;
    // The walk is breadth-first against the data flow. For a -> t -> b with b unread, clearing b
    // removes its memlet and b, then t, which now feeds nothing, then a. If a also feeds another
    // tasklet, its out-degree is still 1 and it stays.
    std::deque<DataFlowNode*> queue{&access_node};
    while (!queue.empty()) {
        DataFlowNode* node = queue.front();
        queue.pop_front();
        if (removed.contains(node)) {
            continue;
        }
        if (node != &access_node) {
            // An access node still used elsewhere stays, and so does a code node that still
            // feeds something: removing it would leave those memlets without a source.
            bool is_access = dynamic_cast<AccessNode*>(node) != nullptr;
            // An access node that is still written also ends the walk: in t1 -> b -> t2 -> c,
            // clearing c takes t2 with it, but b has an incoming memlet from t1, so b and t1
            // remain.
            if (out_degree(*node) > 0 || (is_access && in_degree(*node) > 0)) {
                continue;
            }
        }
        // The pointers are collected first because in_edges walks the live edge lists, which
        // remove_memlet changes.
        std::vector<Memlet*> producers;
        for (Memlet& memlet : in_edges(*node)) {
            producers.push_back(&memlet);
        }
        for (Memlet* memlet : producers) {
            // The source is read before the memlet is destroyed on the next line.
            queue.push_back(&memlet->src());
            remove_memlet(*memlet);
        }
        // With readers left, the starting node loses its producers but is kept, so their memlets
        // still have a source. The producers already queued are handled as usual.
        if (node == &access_node && out_degree(*node) > 0) {
            continue;
        }
        removed.insert(node);
        remove_node(*node);
    }
}

void DataFlowGraph::clear_node(CodeNode& code_node) {
    check_owned(code_node);
    // The code node is a candidate like its neighbours. Once its memlets are gone both its degrees
    // are 0, so the last loop removes it by the same test.
    NodeSet<DataFlowNode> candidates;
    candidates.insert(&code_node);
    // A set, so that a memlet leaving and entering the node is removed once.
    NodeSet<Memlet> memlets;
    for (Memlet& memlet : in_edges(code_node)) {
        memlets.insert(&memlet);
    }
    for (Memlet& memlet : out_edges(code_node)) {
        memlets.insert(&memlet);
    }
    for (Memlet* memlet : memlets) {
        // The neighbour is whichever end is not the code node. For a memlet from the node to
        // itself this yields the code node again, which the set already holds.
        candidates.insert(&memlet->src() == &code_node ? &memlet->dst() : &memlet->src());
        remove_memlet(*memlet);
    }
    for (DataFlowNode* node : candidates) {
        // A neighbour goes only if the memlets just removed were its last ones; an access node
        // that another tasklet also reads keeps an out-degree of at least 1 and stays.
        if (in_degree(*node) == 0 && out_degree(*node) == 0) {
            remove_node(*node);
        }
    }
}

// ---- Queries ----

std::uint64_t DataFlowGraph::in_degree(const DataFlowNode& node) const {
    return boost::in_degree(node.vertex(), graph_);
}

std::uint64_t DataFlowGraph::out_degree(const DataFlowNode& node) const {
    return boost::out_degree(node.vertex(), graph_);
}

DataFlowGraph::InMemletRange<true> DataFlowGraph::in_edges(const DataFlowNode& node) const {
    // The range is built from boost's iterators and a functor that finds each edge's memlet in
    // edges_, so it depends on this graph staying alive and unedited during the walk. The
    // functor's flag decides whether callers get const memlets; both forms hold a const pointer to
    // the table.
    return {boost::in_edges(node.vertex(), graph_), MemletOf<true>{&edges_}};
}

DataFlowGraph::InMemletRange<false> DataFlowGraph::in_edges(const DataFlowNode& node) {
    return {boost::in_edges(node.vertex(), graph_), MemletOf<false>{&edges_}};
}

DataFlowGraph::OutMemletRange<true> DataFlowGraph::out_edges(const DataFlowNode& node) const {
    return {boost::out_edges(node.vertex(), graph_), MemletOf<true>{&edges_}};
}

DataFlowGraph::OutMemletRange<false> DataFlowGraph::out_edges(const DataFlowNode& node) {
    return {boost::out_edges(node.vertex(), graph_), MemletOf<false>{&edges_}};
}

DataFlowGraph::NodeRange<true> DataFlowGraph::nodes() const {
    return {boost::vertices(graph_), NodeOf<true>{&nodes_}};
}

DataFlowGraph::NodeRange<false> DataFlowGraph::nodes() {
    return {boost::vertices(graph_), NodeOf<false>{&nodes_}};
}

DataFlowGraph::MemletRange<true> DataFlowGraph::edges() const {
    return {boost::edges(graph_), MemletOf<true>{&edges_}};
}

DataFlowGraph::MemletRange<false> DataFlowGraph::edges() {
    return {boost::edges(graph_), MemletOf<false>{&edges_}};
}

namespace {

// Slot i holds the last memlet whose connector (picked by `connector_of`) names the first
// connector equal to it; memlets naming no connector are left out.
template <class MemletPtr, class Range, class ConnectorOf>
std::vector<MemletPtr> by_connector(const std::vector<std::string>& connectors,
                                    const Range& memlets, ConnectorOf connector_of) {
    // For connectors {a, b, a} and memlets naming a, c, a in turn, the result is {third memlet,
    // null, null}: the later a overwrites slot 0, c matches nothing, and the repeated connector is
    // never reached because the search stops at the first match.
    std::vector<MemletPtr> slots(connectors.size(), nullptr);
    for (auto& memlet : memlets) {
        const std::string& name = connector_of(memlet);
        for (std::size_t i = 0; i < connectors.size(); ++i) {
            if (connectors[i] == name) {
                slots[i] = &memlet;
                break;
            }
        }
    }
    return slots;
}

const std::string& dst_conn_of(const Memlet& memlet) { return memlet.dst_conn(); }
const std::string& src_conn_of(const Memlet& memlet) { return memlet.src_conn(); }

// Selects by dynamic_cast, so classes derived from Kind are included, and then by `keep`. Node is
// spelled out by the caller because const views need a const Kind, and the result follows the
// order of the range.
template <class Kind, class Node, class Range, class Keep>
NodeSet<Kind> collect(const Range& nodes, Keep keep) {
    NodeSet<Kind> result;
    for (Node& node : nodes) {
        if (auto* kind = dynamic_cast<Kind*>(&node); kind != nullptr && keep(node)) {
            result.insert(kind);
        }
    }
    return result;
}

constexpr auto any = [](const DataFlowNode&) { return true; };

} // namespace

// A memlet entering a code node ends at one of its inputs, so dst_conn is the name to match here;
// the out_edges versions match src_conn against the outputs.
std::vector<const Memlet*> DataFlowGraph::in_edges_by_connector(const CodeNode& code_node) const {
    return by_connector<const Memlet*>(code_node.inputs(), in_edges(code_node), dst_conn_of);
}

std::vector<Memlet*> DataFlowGraph::in_edges_by_connector(const CodeNode& code_node) {
    return by_connector<Memlet*>(code_node.inputs(), in_edges(code_node), dst_conn_of);
}

std::vector<const Memlet*> DataFlowGraph::out_edges_by_connector(const CodeNode& code_node) const {
    return by_connector<const Memlet*>(code_node.outputs(), out_edges(code_node), src_conn_of);
}

std::vector<Memlet*> DataFlowGraph::out_edges_by_connector(const CodeNode& code_node) {
    return by_connector<Memlet*>(code_node.outputs(), out_edges(code_node), src_conn_of);
}

NodeSet<const Tasklet> DataFlowGraph::tasklets() const {
    return collect<const Tasklet, const DataFlowNode>(nodes(), any);
}

NodeSet<Tasklet> DataFlowGraph::tasklets() { return collect<Tasklet, DataFlowNode>(nodes(), any); }

NodeSet<const LibraryNode> DataFlowGraph::library_nodes() const {
    return collect<const LibraryNode, const DataFlowNode>(nodes(), any);
}

NodeSet<LibraryNode> DataFlowGraph::library_nodes() {
    return collect<LibraryNode, DataFlowNode>(nodes(), any);
}

NodeSet<const AccessNode> DataFlowGraph::data_nodes() const {
    return collect<const AccessNode, const DataFlowNode>(nodes(), any);
}

NodeSet<AccessNode> DataFlowGraph::data_nodes() {
    return collect<AccessNode, DataFlowNode>(nodes(), any);
}

// Reading and writing are judged by degree alone. An access node with memlets on both sides is in
// reads() and in writes(), one without memlets is in neither, and a constant node that feeds
// something counts as a read.
NodeSet<const AccessNode> DataFlowGraph::reads() const {
    return collect<const AccessNode, const DataFlowNode>(
        nodes(), [this](const DataFlowNode& node) { return out_degree(node) > 0; });
}

NodeSet<const AccessNode> DataFlowGraph::writes() const {
    return collect<const AccessNode, const DataFlowNode>(
        nodes(), [this](const DataFlowNode& node) { return in_degree(node) > 0; });
}

// With DataFlowNode as the kind the cast lets each node through, leaving only the degree test. A
// node without memlets is therefore both a source and a sink.
NodeSet<const DataFlowNode> DataFlowGraph::sources() const {
    return collect<const DataFlowNode, const DataFlowNode>(
        nodes(), [this](const DataFlowNode& node) { return in_degree(node) == 0; });
}

NodeSet<DataFlowNode> DataFlowGraph::sources() {
    return collect<DataFlowNode, DataFlowNode>(
        nodes(), [this](const DataFlowNode& node) { return in_degree(node) == 0; });
}

NodeSet<const DataFlowNode> DataFlowGraph::sinks() const {
    return collect<const DataFlowNode, const DataFlowNode>(
        nodes(), [this](const DataFlowNode& node) { return out_degree(node) == 0; });
}

NodeSet<DataFlowNode> DataFlowGraph::sinks() {
    return collect<DataFlowNode, DataFlowNode>(
        nodes(), [this](const DataFlowNode& node) { return out_degree(node) == 0; });
}

NodeSet<const DataFlowNode> DataFlowGraph::successors(const DataFlowNode& node) const {
    NodeSet<const DataFlowNode> result;
    for (const Memlet& memlet : out_edges(node)) {
        result.insert(&memlet.dst());
    }
    return result;
}

NodeSet<const DataFlowNode> DataFlowGraph::predecessors(const DataFlowNode& node) const {
    NodeSet<const DataFlowNode> result;
    for (const Memlet& memlet : in_edges(node)) {
        result.insert(&memlet.src());
    }
    return result;
}

std::vector<std::vector<const Memlet*>> DataFlowGraph::all_simple_paths(
    const DataFlowNode& from, const DataFlowNode& to) const {
    // The pointers refer to memlets this graph still owns, so a stored path is valid only until
    // one of its memlets is removed.
    std::vector<std::vector<const Memlet*>> result;
    for (const auto& path : graph::all_simple_paths(graph_, from.vertex(), to.vertex())) {
        std::vector<const Memlet*> memlets;
        memlets.reserve(path.size());
        for (const auto& edge : path) {
            memlets.push_back(&memlet_of(edge));
        }
        result.push_back(std::move(memlets));
    }
    return result;
}

std::pair<std::uint64_t, std::unordered_map<const DataFlowNode*, std::uint64_t>>
DataFlowGraph::weakly_connected_components() const {
    // The graph algorithm numbers vertices; the loop rekeys its answer by node. The result is a
    // hash map keyed by pointer, so a caller that needs a stable order should walk nodes() and
    // look each one up.
    auto [count, components] = graph::weakly_connected_components(graph_);
    std::unordered_map<const DataFlowNode*, std::uint64_t> result;
    result.reserve(components.size());
    for (const auto& [vertex, component] : components) {
        result.emplace(&node_of(vertex), component);
    }
    return {count, std::move(result)};
}

// ---- Whole-graph operations ----

void DataFlowGraph::replace(const symbolic::Expression& old_expression,
                            const symbolic::Expression& new_expression) {
    for (DataFlowNode& node : nodes()) {
        node.replace(old_expression, new_expression);
    }
    for (Memlet& memlet : edges()) {
        memlet.replace(old_expression, new_expression);
    }
}

void DataFlowGraph::validate(const Function& function) const {
    // The tables' order arrays hold the vertex and edge order and are read sequentially.
    for (const NodeMap::Entry& entry : nodes_.in_order()) {
        // The order array can hold entries with a null value, and these have to be skipped before
        // the node is used.
        if (entry.value == nullptr) {
            continue;
        }
        entry.value->validate(function);
        if (const auto* library_node = dynamic_cast<const LibraryNode*>(entry.value)) {
            // Library nodes get two checks beyond their own validate(): each symbol they use must
            // be known to the function, with `where` naming the node for the message, and then
            // their operands are checked.
            const std::string where = "library node " + std::to_string(library_node->element_id());
            for (const symbolic::Symbol& symbol : library_node->symbols()) {
                check_known_symbol(function, symbol->get_name(), where);
            }
            library_node->check_operands(function);
        }
        // The parent pointer is stored in the node, apart from the table that owns it, and
        // move_part rewrites it by hand. This test catches the two falling out of step.
        if (&entry.value->get_parent() != this) {
            throw InvalidVELKException("DataFlowGraph: Node parent mismatch.");
        }
    }
    for (const MemletMap::Entry& entry : edges_.in_order()) {
        if (entry.value != nullptr) {
            entry.value->validate(function);
        }
    }
}

} // namespace velk::data_flow
