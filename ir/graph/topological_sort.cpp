#include "ir/graph/topological_sort.h"

#include <algorithm>
#include <iterator>

#include <boost/graph/topological_sort.hpp>

#include "ir/graph/vertex_table.h"

namespace velk::graph {

std::vector<Vertex> topological_sort(const Graph& graph) {
    VertexTable<Vertex, boost::default_color_type> colors(num_vertices(graph));
    std::vector<Vertex> order;
    order.reserve(num_vertices(graph));
    // Boost appends each vertex when it finishes; reversing once at the end
    // keeps the whole sort linear.
    boost::topological_sort(graph, std::back_inserter(order),
                            boost::color_map(property_map_of(colors)));
    std::reverse(order.begin(), order.end());
    return order;
}

bool is_acyclic(const Graph& graph) {
    try {
        topological_sort(graph);
        return true;
    } catch (const boost::not_a_dag&) {
        return false;
    }
}

} // namespace velk::graph
