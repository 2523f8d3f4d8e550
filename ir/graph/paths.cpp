/*
 * Enumerates paths by backtracking, one out-edge of the source at a time. All steps share one
 * `current` path and one `visited` set, which each step hands back as it found them.
 */
#include "ir/graph/paths.h"

namespace velk::graph {

PathSet all_simple_paths(const Graph& graph, Vertex source, Vertex target) {
    PathSet paths;
    Path current;
    std::unordered_set<Vertex> visited;
    for (auto [it, end] = out_edges(source, graph); it != end; ++it) {
        all_simple_paths_dfs(graph, *it, target, paths, current, visited);
    }
    return paths;
}

void all_simple_paths_dfs(const Graph& graph, const Edge& edge, Vertex target, PathSet& paths,
                          Path& current, std::unordered_set<Vertex>& visited) {
    // An explicit stack instead of recursion: a path may be as long as the
    // graph, and a long chain would exhaust the call stack.
    struct Frame {
        Vertex vertex;
        boost::graph_traits<Graph>::out_edge_iterator next, end;
    };
    std::vector<Frame> stack;

    // Undoes one `enter`; `v` must be the end of the last edge in `current`.
    auto leave = [&](Vertex v) {
        current.pop_back();
        visited.erase(v);
    };
    auto enter = [&](const Edge& e) {
        Vertex v = boost::target(e, graph);
        if (visited.contains(v)) {
            return;
        }
        current.push_back(e);
        visited.insert(v);
        // Arrival records a copy and backs out without a frame, so no path continues past the
        // target.
        if (v == target) {
            paths.push_back(current);
            leave(v);
            return;
        }
        auto [next, end] = out_edges(v, graph);
        stack.push_back({v, next, end});
    };

    enter(edge);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            Vertex v = top.vertex;
            stack.pop_back();
            leave(v);
        } else {
            // Copy the edge and advance the iterator first: `enter` may grow the stack and leave
            // `top` dangling.
            Edge e = *top.next++;
            enter(e);
        }
    }
}

} // namespace velk::graph
