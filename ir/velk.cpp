/*
 * Answers questions about a function kept as a graph of states. graph_ holds the shape, while
 * states_ and edges_ hold the objects, found by vertex and by the edge's property; queries work on
 * graph_ and translate the result back through these containers, which must therefore stay in step
 * with it. Analyses that walk from the start state go through start_state() and throw when it is
 * unset.
 */
#include "ir/velk.h"

#include "ir/exceptions.h"
#include "ir/graph/depth_first_search.h"
#include "ir/graph/dominators.h"
#include "ir/graph/paths.h"
#include "ir/storage_aliases.h"

namespace velk {

VELK::VELK(const std::string& name, const FunctionType& type, const types::IType& return_type)
    : Function(name, type, return_type) {}

VELK::VELK(const std::string& name, const FunctionType& type) : Function(name, type) {}

VELK::~VELK() {
    // Edges refer to their end states, so they are destroyed while those still exist.
    edges_.clear();
    states_.clear();
}

const control_flow::State& VELK::start_state() const {
    if (start_state_ == nullptr) {
        throw InvalidVELKException("Start state not set");
    }
    return *start_state_;
}

// The range carries a pointer to states_, so it must not outlive this object.
VELK::StateRange VELK::states() const { return {boost::vertices(graph_), StateOf{&states_}}; }

VELK::EdgeRange VELK::edges() const { return {boost::edges(graph_), EdgeOf{&edges_}}; }

VELK::InEdgeRange VELK::in_edges(const control_flow::State& state) const {
    return {boost::in_edges(state.vertex(), graph_), EdgeOf{&edges_}};
}

VELK::OutEdgeRange VELK::out_edges(const control_flow::State& state) const {
    return {boost::out_edges(state.vertex(), graph_), EdgeOf{&edges_}};
}

std::uint64_t VELK::in_degree(const control_flow::State& state) const {
    return boost::in_degree(state.vertex(), graph_);
}

std::uint64_t VELK::out_degree(const control_flow::State& state) const {
    return boost::out_degree(state.vertex(), graph_);
}

bool VELK::is_adjacent(const control_flow::State& src, const control_flow::State& dst) const {
    for (auto [it, end] = boost::out_edges(src.vertex(), graph_); it != end; ++it) {
        if (boost::target(*it, graph_) == dst.vertex()) return true;
    }
    return false;
}

const control_flow::InterstateEdge& VELK::edge(const control_flow::State& src,
                                               const control_flow::State& dst) const {
    // The first match in out-edge order wins if two edges join the same states.
    for (auto [it, end] = boost::out_edges(src.vertex(), graph_); it != end; ++it) {
        if (boost::target(*it, graph_) == dst.vertex()) {
            return edges_.at((*it).get_property());
        }
    }
    throw InvalidVELKException("Edge does not exist");
}

bool VELK::contains(const control_flow::State& state) const {
    // Compares addresses, so a copy or another function's state with an equal vertex is not
    // contained; a failed find yields null, which matches nothing.
    return states_.find(state.vertex()) == &state;
}

VELK::EdgeList VELK::back_edges() const {
    EdgeList result;
    for (const auto& e : graph::back_edges(graph_, start_state().vertex())) {
        result.push_back(&edges_.at(e.get_property()));
    }
    return result;
}

std::vector<VELK::EdgeList> VELK::all_simple_paths(const control_flow::State& src,
                                                   const control_flow::State& dst) const {
    std::vector<EdgeList> result;
    for (const auto& path : graph::all_simple_paths(graph_, src.vertex(), dst.vertex())) {
        EdgeList& edges = result.emplace_back();
        edges.reserve(path.size());
        for (const auto& e : path) edges.push_back(&edges_.at(e.get_property()));
    }
    return result;
}

namespace {

// Vertices without a state (a temporary exit) are left out as keys and read as null values.
VELK::StateMap to_states(const graph::VertexMap& vertices,
                         const data_flow::HandleMap<control_flow::State>& states) {
    VELK::StateMap result;
    result.reserve(vertices.size());
    for (const auto& [vertex, parent] : vertices) {
        const control_flow::State* key = states.find(vertex);
        if (key == nullptr) continue;
        // A null value covers both a root and a parent with no state. If state 1 branches to
        // returns 2 and 3 that meet in a temporary exit, all three read null.
        result.emplace(key, parent == nullptr ? nullptr : states.find(parent));
    }
    return result;
}

}  // namespace

VELK::StateMap VELK::dominator_tree() const {
    return to_states(graph::dominator_tree(graph_, start_state().vertex()), states_);
}

VELK::StateMap VELK::post_dominator_tree() {
    return to_states(graph::post_dominator_tree(graph_), states_);
}

void VELK::validate() const {
    Function::validate();
    // Nodes that may not work in place ask where views point; one walk answers them all.
    const StorageAliases::Reuse reuse(*this);
    for (const auto& state : states()) state.validate(*this);
    for (const auto& edge : edges()) edge.validate(*this);
    for (const auto& state : states()) {
        // A state with no way out must be a ReturnState; a state whose one edge loops to itself
        // has out-degree 1 and passes.
        if (out_degree(state) == 0 &&
            dynamic_cast<const control_flow::ReturnState*>(&state) == nullptr) {
            throw InvalidVELKException("Terminal state is not a valid State");
        }
    }
}

std::ostream& VELK::as_dot(std::ostream& stream) const {
    stream << "digraph VELK {\n";
    for (const auto& state : states()) {
        stream << "  S" << state.element_id() << " [label=\"State " << state.element_id()
               << "\"];\n";
    }
    for (const auto& edge : edges()) {
        // An edge from state 0 to 1 with condition c and updates i = 0 and j = 1 prints as S0 ->
        // S1 [label="c,\n{i = 0; j = 1}"]; the comma stays when there are no updates.
        stream << "  S" << edge.src().element_id() << " -> S" << edge.dst().element_id()
               << " [label=\"" << edge.condition()->__str__() << ",";
        if (!edge.assignments().empty()) {
            // Writes a backslash and an n, which DOT reads as a line break in the label.
            stream << "\\n{";
            const char* separator = "";
            // Sorted so that the text does not depend on the container's order.
            for (const auto* entry : sorted_assignments(edge.assignments())) {
                stream << separator << entry->first->get_name() << " = "
                       << entry->second->__str__();
                separator = "; ";
            }
            stream << "}";
        }
        stream << "\"];\n";
    }
    stream << "}\n";
    return stream;
}

}  // namespace velk
