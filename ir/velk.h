#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ir/control_flow/interstate_edge.h"
#include "ir/control_flow/return_state.h"
#include "ir/control_flow/state.h"
#include "ir/data_flow/handle_map.h"
#include "ir/data_flow/mapped_range.h"
#include "ir/function.h"
#include "ir/graph/graph.h"

namespace velk {

// A function held as a state machine: states with data flow, joined by guarded edges that
// assign symbols. Only builder::VELKBuilder changes the graph, the tables and the start state.
//
// Every walk follows the insertion order of the graph's vertex, edge, in-edge and out-edge
// lists, so listings, validation and the DOT text are the same in every run.
class VELK : public Function {
    using StateTable = data_flow::HandleMap<control_flow::State>;
    using EdgeTable = data_flow::HandleMap<control_flow::InterstateEdge>;

    struct StateOf {
        const StateTable* states = nullptr;
        const control_flow::State& operator()(graph::Vertex vertex) const {
            return states->at(vertex);
        }
    };
    struct EdgeOf {
        const EdgeTable* edges = nullptr;
        const control_flow::InterstateEdge& operator()(const graph::Edge& edge) const {
            return edges->at(edge.get_property());
        }
    };

public:
    using StateRange =
        data_flow::MappedRange<boost::graph_traits<graph::Graph>::vertex_iterator, StateOf>;
    using EdgeRange =
        data_flow::MappedRange<boost::graph_traits<graph::Graph>::edge_iterator, EdgeOf>;
    using InEdgeRange =
        data_flow::MappedRange<boost::graph_traits<graph::Graph>::in_edge_iterator, EdgeOf>;
    using OutEdgeRange =
        data_flow::MappedRange<boost::graph_traits<graph::Graph>::out_edge_iterator, EdgeOf>;

    using StateMap = std::unordered_map<const control_flow::State*, const control_flow::State*>;
    using EdgeList = std::vector<const control_flow::InterstateEdge*>;

    VELK(const std::string& name, const FunctionType& type, const types::IType& return_type);
    // Returns nothing (Void).
    VELK(const std::string& name, const FunctionType& type);
    ~VELK() override;

    // Throws InvalidVELKException "Start state not set".
    const control_flow::State& start_state() const;

    StateRange states() const;
    EdgeRange edges() const;
    InEdgeRange in_edges(const control_flow::State& state) const;
    OutEdgeRange out_edges(const control_flow::State& state) const;

    std::uint64_t in_degree(const control_flow::State& state) const;
    std::uint64_t out_degree(const control_flow::State& state) const;
    bool is_adjacent(const control_flow::State& src, const control_flow::State& dst) const;
    // The first edge from src to dst, in out-edge order; throws InvalidVELKException
    // "Edge does not exist".
    const control_flow::InterstateEdge& edge(const control_flow::State& src,
                                             const control_flow::State& dst) const;

    // Whether the state is one of this machine's.
    bool contains(const control_flow::State& state) const;

    // The edges closing a cycle in a depth-first walk from the start state.
    EdgeList back_edges() const;
    // Every simple path from src to dst, each as the edges walked.
    std::vector<EdgeList> all_simple_paths(const control_flow::State& src,
                                           const control_flow::State& dst) const;
    // Each state to its immediate dominator from the start state; null for the start state
    // and for states it does not reach.
    StateMap dominator_tree() const;
    // Each state to its immediate post-dominator, or null where that is no state. Not const:
    // the graph may get a temporary exit vertex for the length of the call.
    StateMap post_dominator_tree();

    // Function checks, then every state, then every edge, then that each state without
    // out-edges is a return state.
    void validate() const override;

    std::ostream& as_dot(std::ostream& stream) const;

protected:
    friend class builder::VELKBuilder;

    // Declared in this order so that edges die before the states they point to, and both
    // before the graph.
    graph::Graph graph_;
    StateTable states_;
    EdgeTable edges_;
    control_flow::State* start_state_ = nullptr;
};

}  // namespace velk
