#include "ir/graph/edge_place.h"

#include <cassert>
#include <iterator>

namespace velk::graph {

PlacedEdge add_placed_edge(Graph& graph, Vertex source, Vertex target) {
    Edge edge = boost::add_edge(source, target, graph).first;
    // With list storage the new edge is the last of both lists. (std::prev on Boost's edge
    // iterators would not do: they claim to be input iterators.)
    auto out = std::prev(graph.out_edge_list(source).end());
    auto in = std::prev(boost::in_edge_list(graph, target).end());
    assert(out->get_iter() == in->get_iter() && &out->get_property() == edge.get_property());
    return {edge, {out, in}};
}

void remove_placed_edge(Graph& graph, const Edge& edge, const EdgePlace& place) {
    // The three erasures boost::remove_edge makes once it has found the edge; the global edge
    // list goes first, through the out-edge entry that points into it.
    graph.m_edges.erase(place.out->get_iter());
    boost::in_edge_list(graph, boost::target(edge, graph)).erase(place.in);
    graph.out_edge_list(boost::source(edge, graph)).erase(place.out);
}

} // namespace velk::graph
