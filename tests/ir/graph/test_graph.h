#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ir/graph/graph.h"

namespace velk::graph::testing {

// A graph written as vertex names and "a>b" edges, with names back for
// readable expectations: TestGraph g("a b c", "a>b b>c").
struct TestGraph {
    Graph graph;
    std::map<std::string, Vertex> vertex;
    std::vector<Edge> edge; // in insertion order
    std::map<Vertex, std::string> names;

    TestGraph(const std::string& vertex_names, const std::string& edge_list) {
        std::istringstream vs(vertex_names);
        for (std::string name; vs >> name;) {
            Vertex v = add_vertex(graph);
            vertex[name] = v;
            names[v] = name;
        }
        std::istringstream es(edge_list);
        for (std::string e; es >> e;) {
            auto arrow = e.find('>');
            edge.push_back(
                add_edge(vertex.at(e.substr(0, arrow)), vertex.at(e.substr(arrow + 1)), graph).first);
        }
    }

    Vertex operator[](const std::string& name) const { return vertex.at(name); }

    std::string name(Vertex v) const {
        return v == boost::graph_traits<Graph>::null_vertex() ? "-" : names.at(v);
    }
    std::string name(const Edge& e) const {
        return name(source(e, graph)) + ">" + name(target(e, graph));
    }

    // Space-separated names of a sequence of vertices or edges.
    template <typename Sequence>
    std::string names_of(const Sequence& items) const {
        std::string out;
        for (const auto& item : items) {
            out += (out.empty() ? "" : " ") + name(item);
        }
        return out;
    }

    // "v:w" per vertex in vertex-list order, for a map from vertex to something.
    template <typename Map>
    std::string map_names(const Map& map) const {
        std::string out;
        for (auto [it, end] = vertices(graph); it != end; ++it) {
            auto found = map.find(*it);
            std::string value = found == map.end() ? "?" : format(found->second);
            out += (out.empty() ? "" : " ") + name(*it) + ":" + value;
        }
        return out;
    }

private:
    std::string format(Vertex v) const { return name(v); }
    template <typename Number>
    std::string format(Number n) const {
        return std::to_string(n);
    }
};

} // namespace velk::graph::testing
