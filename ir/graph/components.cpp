/*
 * Builds an undirected copy of a graph and numbers its weakly and strongly connected components.
 * Both component functions keep their working numbers in a table keyed by vertex, then copy them
 * into the returned map in a last pass over the vertex list. The weak search is a hand-written
 * flood fill over out-edges and in-edges, while the strong one hands the graph to Boost with
 * explicit position-based maps. The three functions share no state and leave the input graph
 * unchanged.
 */
#include "ir/graph/components.h"

#include <algorithm>
#include <vector>

#include <boost/graph/strong_components.hpp>

#include "ir/graph/vertex_table.h"

namespace velk::graph {

std::tuple<std::unique_ptr<UndirectedGraph>, std::unordered_map<Vertex, UndirectedVertex>,
           std::unordered_map<UndirectedVertex, Vertex>>
undirected(const Graph& graph) {
    auto copy = std::make_unique<UndirectedGraph>();
    std::unordered_map<Vertex, UndirectedVertex> to_copy;
    std::unordered_map<UndirectedVertex, Vertex> from_copy;
    to_copy.reserve(num_vertices(graph));
    from_copy.reserve(num_vertices(graph));
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        UndirectedVertex u = add_vertex(*copy);
        to_copy.emplace(*it, u);
        from_copy.emplace(u, *it);
    }
    // All vertices must be copied before this loop, since `at` throws for an endpoint that has no
    // entry yet.
    for (auto [it, end] = edges(graph); it != end; ++it) {
        add_edge(to_copy.at(source(*it, graph)), to_copy.at(target(*it, graph)), *copy);
    }
    return {std::move(copy), std::move(to_copy), std::move(from_copy)};
}

std::pair<std::uint64_t, ComponentMap> weakly_connected_components(const Graph& graph) {
    // The graph keeps in-edges as well as out-edges, so the search follows both
    // directly instead of copying the graph into an undirected one first: same
    // components and numbering, without allocating a second graph per call.
    // Each search starts at the first unvisited vertex in vertex-list order,
    // which numbers components by their first vertex.
    constexpr std::uint64_t unvisited = ~std::uint64_t{0};
    const std::size_t n = num_vertices(graph);
    VertexTable<Vertex, std::uint64_t> component(n);
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        component[*it] = unvisited;
    }

    std::uint64_t count = 0;
    std::vector<Vertex> stack;
    // Numbers a vertex when it is first seen, not when it is popped, so each vertex enters the
    // stack once even with cycles, self-loops or parallel edges.
    auto reach = [&](Vertex v) {
        std::uint64_t& c = component[v];
        if (c == unvisited) {
            c = count;
            stack.push_back(v);
        }
    };
    // For vertices a, b, c and the single edge c->a, a starts component 0 and reaches c through
    // its in-edge; b then starts component 1, and the count returned is 2.
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        if (component[*it] != unvisited) {
            continue;
        }
        reach(*it);
        while (!stack.empty()) {
            Vertex v = stack.back();
            stack.pop_back();
            for (auto [e, e_end] = out_edges(v, graph); e != e_end; ++e) {
                reach(target(*e, graph));
            }
            for (auto [e, e_end] = in_edges(v, graph); e != e_end; ++e) {
                reach(source(*e, graph));
            }
        }
        // The stack is empty here, so component `count` is complete and the next search needs a
        // fresh number.
        ++count;
    }

    ComponentMap result;
    result.reserve(n);
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        result.emplace(*it, component[*it]);
    }
    return {count, std::move(result)};
}

std::pair<std::int32_t, ComponentMap> strongly_connected_components(const Graph& graph) {
    const std::size_t n = num_vertices(graph);
    // List-stored vertices carry no built-in index, so Boost needs this position map to address
    // the two vectors below.
    auto positions = vertex_positions(graph);
    auto index = property_map_of(positions);
    // Boost indexes the first entry even for an empty graph.
    std::vector<std::size_t> discover_time(std::max<std::size_t>(n, 1));
    std::vector<Vertex> root(std::max<std::size_t>(n, 1));
    VertexTable<Vertex, std::uint64_t> component(n);
    std::uint64_t count = boost::strong_components(
        graph, property_map_of(component),
        boost::root_map(boost::make_iterator_property_map(root.begin(), index))
            .discover_time_map(boost::make_iterator_property_map(discover_time.begin(), index))
            .vertex_index_map(index));

    // With edges a->b, b->a and b->c, c is completed first and gets 0, while a and b share 1.
    ComponentMap result;
    result.reserve(n);
    for (auto [it, end] = vertices(graph); it != end; ++it) {
        result.emplace(*it, component[*it]);
    }
    return {static_cast<std::int32_t>(count), std::move(result)};
}

} // namespace velk::graph
