/*
 * Edits a state machine whose parts live in two places: the graph holds the vertices and edges,
 * and two tables of the function own the state and edge objects, keyed by vertex and by edge
 * property. insert_state, add_edge and remove_edge change both sides together, and the larger
 * operations, such as splicing in a state or laying down a loop, are sequences of these.
 * References passed in by callers go through own first, which proves membership and yields the
 * mutable object. Since edges are re-created when they move, the order of steps decides both the
 * resulting shape and the element ids.
 */
#include "builder/velk_builder.h"

#include <stdexcept>
#include <utility>

#include "ir/exceptions.h"
#include "types/reference.h"
#include "types/utils.h"

namespace velk {
namespace builder {

namespace cf = control_flow;

namespace {

using types::is_integer_kind;

// The builder's own admission tests. They accept references to integer scalars, which the
// machine's validation later refuses: a reference may be replaced before the function is
// checked.
void check_assigned(const Function& function, const symbolic::Symbol& symbol) {
    const types::IType& type = function.type(symbol->get_name());
    if (type.type_id() == types::TypeID::Scalar) {
        if (!is_integer_kind(type.primitive_type())) {
            throw InvalidVELKException("Assignment - LHS: must be integer type");
        }
    } else if (type.type_id() == types::TypeID::Reference) {
        // Only one level is unwrapped, so a reference to a reference is refused below.
        const auto& referenced = static_cast<const codegen::Reference&>(type).reference_type();
        if (referenced.type_id() != types::TypeID::Scalar) {
            throw InvalidVELKException("Assignment - LHS: must be a reference to a scalar type");
        }
        if (!is_integer_kind(referenced.primitive_type())) {
            throw InvalidVELKException("Assignment - LHS: must be integer type");
        }
    } else {
        throw InvalidVELKException("Assignment - LHS: must be scalar type or a reference thereof");
    }
}

// Tests each symbol on its own, so an expression without symbols, such as a plain number, passes.
// Pointers may be read here although check_assigned refuses them as targets.
void check_read(const Function& function, const symbolic::Expression& expression) {
    for (const auto& symbol : symbolic::atoms(expression)) {
        // The null pointer appears among the atoms but names no container, so it must not reach
        // the type lookup.
        if (symbolic::is_nullptr(symbol)) continue;
        const types::IType& type = function.type(symbol->get_name());
        switch (type.type_id()) {
            case types::TypeID::Scalar:
                if (!is_integer_kind(type.primitive_type())) {
                    throw InvalidVELKException("Assignment - RHS: must evaluate to integer type");
                }
                break;
            case types::TypeID::Reference: {
                const auto& referenced =
                    static_cast<const codegen::Reference&>(type).reference_type();
                if (referenced.type_id() != types::TypeID::Scalar) {
                    throw InvalidVELKException(
                        "Assignment - RHS: must be a reference to a scalar type");
                }
                if (!is_integer_kind(referenced.primitive_type())) {
                    throw InvalidVELKException("Assignment - RHS: must evaluate to integer type");
                }
                break;
            }
            case types::TypeID::Pointer:
                break;
            default:
                throw InvalidVELKException(
                    "Assignment - RHS: must evaluate to scalar, reference or pointer type");
        }
    }
}

// Stricter than check_read on one point: a symbol of reference type is refused in a condition,
// while an assignment may read it.
void check_condition(const Function& function, const symbolic::Condition& condition) {
    for (const auto& symbol : symbolic::atoms(condition)) {
        if (symbolic::is_nullptr(symbol)) continue;
        auto kind = function.type(symbol->get_name()).type_id();
        if (kind != types::TypeID::Scalar && kind != types::TypeID::Pointer) {
            throw InvalidVELKException("Condition: must be integer type or pointer type");
        }
    }
}

}  // namespace

VELKBuilder::VELKBuilder(const std::string& name, const FunctionType& type)
    : function_(std::make_unique<VELK>(name, type)) {}

VELKBuilder::VELKBuilder(const std::string& name, const FunctionType& type,
                         const types::IType& return_type)
    : function_(std::make_unique<VELK>(name, type, return_type)) {}

// A null handle is accepted here; the first operation that calls subject() then throws.
VELKBuilder::VELKBuilder(std::unique_ptr<VELK>&& function) : function_(std::move(function)) {}

VELKBuilder::~VELKBuilder() = default;

Function& VELKBuilder::function() const { return subject(); }

// Every operation reaches the function through here, so a builder emptied by move() fails with an
// exception instead of dereferencing null.
VELK& VELKBuilder::subject() const {
    if (function_ == nullptr) {
        throw InvalidVELKException("VELKBuilder: the function has been moved out");
    }
    return *function_;
}

std::unique_ptr<VELK> VELKBuilder::move() { return std::move(function_); }

// Turns a caller's const reference into the mutable object. Comparing addresses matters because a
// state of another function can carry a vertex that also exists here; finding some entry under
// that key is not enough.
cf::State& VELKBuilder::own(const cf::State& state) const {
    cf::State* owned = subject().states_.find(state.vertex());
    if (owned != &state) throw std::out_of_range("VELKBuilder: state of another function");
    return *owned;
}

cf::InterstateEdge& VELKBuilder::own(const cf::InterstateEdge& edge) const {
    cf::InterstateEdge* owned = subject().edges_.find(edge.edge().get_property());
    if (owned != &edge) throw std::out_of_range("VELKBuilder: edge of another function");
    return *owned;
}

// ---- States ----

template <class StateKind, class... Args>
StateKind& VELKBuilder::insert_state(const DebugInfo& debug_info, Args&&... args) const {
    // The vertex has to exist first because the state's constructor takes it. If construction
    // throws, the vertex is removed again, so no vertex is left without a state in the table.
    VELK& velk = subject();
    graph::Vertex vertex = boost::add_vertex(velk.graph_);
    std::unique_ptr<StateKind> state;
    try {
        state = std::make_unique<StateKind>(new_element_id(), debug_info, vertex,
                                            std::forward<Args>(args)...);
    } catch (...) {
        boost::remove_vertex(vertex, velk.graph_);
        throw;
    }
    // Taken before the pointer is moved into the table; the object itself stays at the same
    // address.
    StateKind& result = *state;
    velk.states_.insert(vertex, std::move(state));
    result.dataflow().set_parent(&result);
    return result;
}

cf::State& VELKBuilder::add_state(bool is_start_state, const DebugInfo& debug_info) const {
    cf::State& state = insert_state<cf::State>(debug_info);
    // The latest state added with the flag set becomes the start state; without the flag the
    // current one stays.
    if (is_start_state) subject().start_state_ = &state;
    return state;
}

cf::ReturnState& VELKBuilder::add_return_state(const std::string& data,
                                               const DebugInfo& debug_info) const {
    return insert_state<cf::ReturnState>(debug_info, data);
}

cf::ReturnState& VELKBuilder::add_constant_return_state(const std::string& data,
                                                        const types::IType& type,
                                                        const DebugInfo& debug_info) const {
    // Checked before insertion, so a refused constant adds no state and draws no element id.
    cf::ReturnState::check_constant(data, type);
    return insert_state<cf::ReturnState>(debug_info, data, type);
}

// The re-created edges get new ids and default debug info, and references to the old ones end with
// their removal. A self-loop is handled too: when S has the in-edges A -> S and S -> S, they
// become A -> to and S -> to.
void VELKBuilder::move_in_edges(cf::State& from, cf::State& to) const {
    // Collected up front because the loop below adds and removes edges, which would disturb a walk
    // over the live list.
    std::vector<const cf::InterstateEdge*> moved;
    for (const auto& edge : subject().in_edges(from)) moved.push_back(&edge);
    for (const cf::InterstateEdge* edge : moved) {
        // The new edge is made before the old one goes, since it copies the condition and
        // assignments out of it; if add_edge throws, the old edge is still in place.
        add_edge(edge->src(), to, edge->assignments(), edge->condition());
        remove_edge(*edge);
    }
}

// Mirror of move_in_edges. A self-loop S -> S becomes to -> S, so its path then runs through the
// new state.
void VELKBuilder::move_out_edges(cf::State& from, cf::State& to) const {
    std::vector<const cf::InterstateEdge*> moved;
    for (const auto& edge : subject().out_edges(from)) moved.push_back(&edge);
    for (const cf::InterstateEdge* edge : moved) {
        add_edge(to, edge->dst(), edge->assignments(), edge->condition());
        remove_edge(*edge);
    }
}

// When state is the start state and is_start_state is false, execution still begins at state and
// the new one is entered only through the moved edges.
cf::State& VELKBuilder::add_state_before(const cf::State& state, bool is_start_state,
                                         const DebugInfo& debug_info) const {
    cf::State& target = own(state);
    cf::State& added = add_state(false, debug_info);
    move_in_edges(target, added);
    // Has to follow move_in_edges: drawn earlier, this edge would count as an in-edge of target
    // and be turned into a self-loop on added.
    add_edge(added, target);
    if (is_start_state) subject().start_state_ = &added;
    return added;
}

cf::State& VELKBuilder::add_state_after(const cf::State& state, bool connect,
                                        const DebugInfo& debug_info) const {
    cf::State& source = own(state);
    cf::State& added = add_state(false, debug_info);
    // Done before the connecting edge is drawn, which would otherwise be moved as well and end up
    // as a self-loop on added.
    move_out_edges(source, added);
    if (connect) add_edge(source, added);
    return added;
}

cf::ReturnState& VELKBuilder::add_return_state_after(const cf::State& state,
                                                     const std::string& data,
                                                     const DebugInfo& debug_info) const {
    cf::State& source = own(state);
    cf::ReturnState& added = add_return_state(data, debug_info);
    // Moves nothing when the precondition holds. With an out-edge present it throws, because
    // add_edge refuses a ReturnState as source, and the new return state is by then already in the
    // machine.
    move_out_edges(source, added);
    add_edge(source, added);
    return added;
}

cf::ReturnState& VELKBuilder::add_constant_return_state_after(const cf::State& state,
                                                              const std::string& data,
                                                              const types::IType& type,
                                                              const DebugInfo& debug_info) const {
    cf::State& source = own(state);
    cf::ReturnState& added = add_constant_return_state(data, type, debug_info);
    move_out_edges(source, added);
    add_edge(source, added);
    return added;
}

std::tuple<cf::State&, cf::State&, cf::State&> VELKBuilder::add_loop(
    const cf::State& state, const symbolic::Symbol& indvar, const symbolic::Expression& init,
    const symbolic::Condition& condition, const symbolic::Expression& update,
    const DebugInfo& debug_info) const {
    // The condition is tested on entry and again after each update, so the body may run zero
    // times. With init 0, condition i < 3 and update i + 1, the body sees 0, 1 and 2, and latch
    // leaves to exit with 3; with init 3, entry goes through skip straight to exit.
    VELK& velk = subject();
    // The new entry has exactly one in-edge, the one just drawn from state, so begin() below finds
    // it.
    cf::State& entry = add_state_after(state, true, debug_info);
    // The initial value goes onto the entry edge directly: only the update edge is tested.
    cf::InterstateEdge& into_entry = own(*velk.in_edges(entry).begin());
    into_entry.assignments_.insert_or_assign(indvar, init);

    // Must come before entry gets its own branches, as it moves all of entry's out-edges, at this
    // point those that state had. It is left unconnected because exit is reached through skip and
    // latch.
    cf::State& exit = add_state_after(entry, false, debug_info);

    symbolic::Condition negated = symbolic::Not(condition);
    // The order of the calls from here on fixes the element ids of the loop's parts, so reordering
    // them changes ids even where the shape stays the same.
    cf::State& skip = add_state(false, debug_info);
    add_edge(entry, skip, negated);
    add_edge(skip, exit);

    cf::State& head = add_state(false, debug_info);
    add_edge(entry, head, condition);
    cf::State& body = add_state(false, debug_info);
    add_edge(head, body);
    cf::State& latch = add_state(false, debug_info);
    // The update sits on the edge into latch, so both conditions leaving latch already see the new
    // value.
    add_edge(body, latch, Assignments{{indvar, update}}, symbolic::__true__());
    add_edge(latch, head, condition);
    add_edge(latch, exit, negated);
    return {entry, body, exit};
}

// ---- Interstate edges ----

cf::InterstateEdge& VELKBuilder::add_edge(const cf::State& src, const cf::State& dst,
                                          const Assignments& assignments,
                                          const symbolic::Condition& condition,
                                          const DebugInfo& debug_info) const {
    VELK& velk = subject();
    cf::State& source = own(src);
    cf::State& target = own(dst);
    if (dynamic_cast<const cf::ReturnState*>(&source) != nullptr) {
        throw InvalidVELKException("Cannot add edge from ReturnState");
    }
    // All tests run before the graph is touched. If several entries would be refused, the first in
    // this order decides the message.
    for (const auto* entry : sorted_assignments(assignments)) {
        check_assigned(velk, entry->first);
        check_read(velk, entry->second);
    }
    // A missing condition reads as always true, as in the overloads without one.
    symbolic::Condition guard = condition.is_null() ? symbolic::__true__() : condition;
    check_condition(velk, guard);

    auto [edge, place] = graph::add_placed_edge(velk.graph_, source.vertex(), target.vertex());
    std::unique_ptr<cf::InterstateEdge> created;
    // Same pattern as insert_state: the graph edge comes first because the object stores it, and
    // it is taken back if construction fails.
    try {
        created = std::make_unique<cf::InterstateEdge>(new_element_id(), debug_info, edge, source,
                                                       target, guard, assignments);
    } catch (...) {
        graph::remove_placed_edge(velk.graph_, edge, place);
        throw;
    }
    // Kept for remove_edge, which needs the place to take the edge out of the graph.
    created->place_ = place;
    cf::InterstateEdge& result = *created;
    velk.edges_.insert(edge.get_property(), std::move(created));
    return result;
}

cf::InterstateEdge& VELKBuilder::add_edge(const cf::State& src, const cf::State& dst,
                                          const DebugInfo& debug_info) const {
    return add_edge(src, dst, Assignments{}, symbolic::__true__(), debug_info);
}

cf::InterstateEdge& VELKBuilder::add_edge(const cf::State& src, const cf::State& dst,
                                          const symbolic::Condition& condition,
                                          const DebugInfo& debug_info) const {
    return add_edge(src, dst, Assignments{}, condition, debug_info);
}

cf::InterstateEdge& VELKBuilder::add_edge(const cf::State& src, const cf::State& dst,
                                          const Assignments& assignments,
                                          const DebugInfo& debug_info) const {
    return add_edge(src, dst, assignments, symbolic::__true__(), debug_info);
}

void VELKBuilder::remove_edge(const cf::InterstateEdge& edge) const {
    VELK& velk = subject();
    cf::InterstateEdge& owned = own(edge);
    // Handle and place are copied out because the erase destroys the object they are read from.
    // That object is also the caller's edge, so the argument must not be used after the erase.
    graph::Edge handle = owned.edge();
    graph::EdgePlace place = owned.place_;
    velk.edges_.erase(handle.get_property());
    graph::remove_placed_edge(velk.graph_, handle, place);
}

// ---- Data flow of a state ----

const types::IType& VELKBuilder::computational_base_type(const data_flow::AccessNode& access,
                                                         bool /*access_is_source*/,
                                                         const symbolic::Subset& subset) const {
    // A constant node carries its own type; the data of any other access node is looked up as a
    // container name.
    const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&access);
    const types::IType& container =
        constant != nullptr ? constant->type() : function().type(access.data());
    // The element type serves only for the test; the container's type is what gets returned. An
    // array of scalars indexed once passes and yields the array type.
    const types::IType& element = types::infer_type(function(), container, subset);
    if (element.type_id() != types::TypeID::Scalar) {
        throw InvalidVELKException("Computational memlet must have a scalar type");
    }
    return container;
}

void VELKBuilder::rename_container(const std::string& old_name,
                                   const std::string& new_name) const {
    // Runs first, so if it throws, no state or edge has been touched yet.
    FunctionBuilder::rename_container(old_name, new_name);
    VELK& velk = subject();
    symbolic::Expression old_symbol = symbolic::symbol(old_name);
    symbolic::Expression new_symbol = symbolic::symbol(new_name);
    for (auto [it, end] = boost::vertices(velk.graph_); it != end; ++it) {
        velk.states_.at(*it).replace(old_symbol, new_symbol);
    }
    for (auto [it, end] = boost::edges(velk.graph_); it != end; ++it) {
        velk.edges_.at((*it).get_property()).replace(old_symbol, new_symbol);
    }
}

}  // namespace builder
}  // namespace velk
