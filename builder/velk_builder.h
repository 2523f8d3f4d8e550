#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "builder/data_flow_builder.h"
#include "builder/function_builder.h"
#include "ir/debug_info.h"
#include "ir/velk.h"

namespace velk {
namespace builder {

// The one editor of a state machine. It owns its function from construction until move().
//
// Every new state, edge, node and memlet takes the next element id, in the order each
// operation states; ids of a loop laid down by add_loop are relied on by callers. Operations
// are not transactional: a failing step leaves the earlier steps done.
class VELKBuilder : public FunctionBuilder,
                    public DataFlowBuilder<VELKBuilder, control_flow::State> {
public:
    using Assignments = control_flow::Assignments;

    // Creates and owns a new function (returning Void unless a return type is given).
    VELKBuilder(const std::string& name, const FunctionType& type);
    VELKBuilder(const std::string& name, const FunctionType& type,
                const types::IType& return_type);
    // Takes ownership; the handle is left empty.
    explicit VELKBuilder(std::unique_ptr<VELK>&& function);

    VELKBuilder(const VELKBuilder&) = delete;
    VELKBuilder& operator=(const VELKBuilder&) = delete;
    ~VELKBuilder() override;

    // Both throw InvalidVELKException once the function has been moved out.
    Function& function() const override;
    VELK& subject() const;

    // Hands out the function; afterwards the builder owns nothing and returns empty handles.
    std::unique_ptr<VELK> move();

    // ---- States ----

    control_flow::State& add_state(bool is_start_state = false,
                                   const DebugInfo& debug_info = {}) const;
    control_flow::ReturnState& add_return_state(const std::string& data,
                                                const DebugInfo& debug_info = {}) const;
    control_flow::ReturnState& add_constant_return_state(const std::string& data,
                                                         const types::IType& type,
                                                         const DebugInfo& debug_info = {}) const;

    // A new state that takes over the in-edges of state (conditions and assignments kept) and
    // leads to it unconditionally.
    control_flow::State& add_state_before(const control_flow::State& state,
                                          bool is_start_state = false,
                                          const DebugInfo& debug_info = {}) const;
    // A new state that takes over the out-edges of state (conditions and assignments kept),
    // reached from state unconditionally when connect is set.
    control_flow::State& add_state_after(const control_flow::State& state, bool connect = true,
                                         const DebugInfo& debug_info = {}) const;
    // A return state reached unconditionally from state, which must have no out-edges.
    control_flow::ReturnState& add_return_state_after(const control_flow::State& state,
                                                      const std::string& data,
                                                      const DebugInfo& debug_info = {}) const;
    control_flow::ReturnState& add_constant_return_state_after(
        const control_flow::State& state, const std::string& data, const types::IType& type,
        const DebugInfo& debug_info = {}) const;

    // Lays down a counted loop after state: the entry state (reached with indvar := init),
    // the body state, and the exit state, which takes over state's former out-edges.
    std::tuple<control_flow::State&, control_flow::State&, control_flow::State&> add_loop(
        const control_flow::State& state, const symbolic::Symbol& indvar,
        const symbolic::Expression& init, const symbolic::Condition& condition,
        const symbolic::Expression& update, const DebugInfo& debug_info = {}) const;

    // ---- Interstate edges ----

    // Tests the assigned and read symbols and the condition's symbols against the container
    // types first; a refused edge changes nothing.
    control_flow::InterstateEdge& add_edge(const control_flow::State& src,
                                           const control_flow::State& dst,
                                           const Assignments& assignments,
                                           const symbolic::Condition& condition,
                                           const DebugInfo& debug_info = {}) const;
    control_flow::InterstateEdge& add_edge(const control_flow::State& src,
                                           const control_flow::State& dst,
                                           const DebugInfo& debug_info = {}) const;
    control_flow::InterstateEdge& add_edge(const control_flow::State& src,
                                           const control_flow::State& dst,
                                           const symbolic::Condition& condition,
                                           const DebugInfo& debug_info = {}) const;
    control_flow::InterstateEdge& add_edge(const control_flow::State& src,
                                           const control_flow::State& dst,
                                           const Assignments& assignments,
                                           const DebugInfo& debug_info = {}) const;

    void remove_edge(const control_flow::InterstateEdge& edge) const;

    // ---- Data flow of a state ----
    //
    // Nodes and memlets are added through DataFlowBuilder; as everywhere in this builder, a
    // failed addition keeps the ids it drew.

    // Renames in the tables, then in every state and every edge.
    void rename_container(const std::string& old_name,
                          const std::string& new_name) const override;

private:
    // The machine's own object for a state or edge handed in; std::out_of_range for one that
    // belongs elsewhere.
    control_flow::State& own(const control_flow::State& state) const;
    control_flow::InterstateEdge& own(const control_flow::InterstateEdge& edge) const;

    template <class StateKind, class... Args>
    StateKind& insert_state(const DebugInfo& debug_info, Args&&... args) const;

    // Re-creates each edge on the new end and drops the old one, in list order.
    void move_in_edges(control_flow::State& from, control_flow::State& to) const;
    void move_out_edges(control_flow::State& from, control_flow::State& to) const;

    friend class DataFlowBuilder<VELKBuilder, control_flow::State>;

    template <typename Step>
    decltype(auto) run_adding_step(Step&& step) const {
        return std::forward<Step>(step)();
    }
    // The type of the accessed container, or a constant's own type, read or written; refused
    // unless subset indexes it down to a scalar.
    const types::IType& computational_base_type(const data_flow::AccessNode& access,
                                                bool access_is_source,
                                                const symbolic::Subset& subset) const;

    std::unique_ptr<VELK> function_;
};

}  // namespace builder
}  // namespace velk
