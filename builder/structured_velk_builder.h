#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "builder/data_flow_builder.h"
#include "builder/function_builder.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/code_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/debug_info.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"

namespace velk {
class VELK;

namespace builder {

// The one editor of a structured function. It either borrows a function that lives elsewhere
// or owns one until move() hands it out.
//
// Element ids are drawn in a fixed order that transformation descriptions rely on: every new
// node takes n and its transition n + 1; a new loop takes n, its body n + 1 (drawn and
// discarded right after the loop is inserted) and its transition n + 2. A refused operation
// draws nothing. No adding operation validates what it builds.
class StructuredVELKBuilder
    : public FunctionBuilder,
      public DataFlowBuilder<StructuredVELKBuilder, structured_control_flow::Block> {
public:
    using Assignments = structured_control_flow::Assignments;

    // Borrows; the function must outlive the builder.
    explicit StructuredVELKBuilder(StructuredVELK& function);
    // Takes ownership; the handle is left empty.
    explicit StructuredVELKBuilder(std::unique_ptr<StructuredVELK>&& function);
    // Creates and owns a new function (returning Void unless a return type is given).
    StructuredVELKBuilder(const std::string& name, const FunctionType& type);
    StructuredVELKBuilder(const std::string& name, const FunctionType& type,
                          const types::IType& return_type);
    // Creates and owns the structured form of a state machine, with fresh element ids; throws
    // UnstructuredControlFlowException when it has none. The machine is not changed.
    explicit StructuredVELKBuilder(const VELK& velk);

    StructuredVELKBuilder(const StructuredVELKBuilder&) = delete;
    StructuredVELKBuilder& operator=(const StructuredVELKBuilder&) = delete;
    ~StructuredVELKBuilder() override;

    Function& function() const override;
    StructuredVELK& subject() const;

    // Hands out the owned function and leaves the builder empty; an emptied builder returns an
    // empty handle. Throws InvalidVELKException on a borrowing builder.
    std::unique_ptr<StructuredVELK> move();
    // Puts the whole of content (tables, assumptions, metadata, element counter and tree) in
    // place of the function's own, which keeps its address: what refers to the function object
    // stays valid, what referred to its elements does not. Undoes an operation that failed
    // midway, from a copy taken before it.
    void restore(StructuredVELK&& content) const;

    // Appending to the end of a sequence. The debug information goes to the node and to its
    // transition alike.
    structured_control_flow::Sequence& add_sequence(structured_control_flow::Sequence& parent,
                                                    const Assignments& assignments = {},
                                                    const DebugInfo& debug_info = {}) const;
    structured_control_flow::Block& add_block(structured_control_flow::Sequence& parent,
                                              const Assignments& assignments = {},
                                              const DebugInfo& debug_info = {}) const;
    structured_control_flow::IfElse& add_if_else(structured_control_flow::Sequence& parent,
                                                 const Assignments& assignments = {},
                                                 const DebugInfo& debug_info = {}) const;
    structured_control_flow::While& add_while(structured_control_flow::Sequence& parent,
                                              const Assignments& assignments = {},
                                              const DebugInfo& debug_info = {}) const;
    structured_control_flow::For& add_for(structured_control_flow::Sequence& parent,
                                          const symbolic::Symbol& indvar,
                                          const symbolic::Condition& condition,
                                          const symbolic::Expression& init,
                                          const symbolic::Expression& update,
                                          const Assignments& assignments = {},
                                          const DebugInfo& debug_info = {}) const;
    structured_control_flow::Map& add_map(
        structured_control_flow::Sequence& parent, const symbolic::Symbol& indvar,
        const symbolic::Condition& condition, const symbolic::Expression& init,
        const symbolic::Expression& update,
        const structured_control_flow::ScheduleType& schedule_type,
        const Assignments& assignments = {}, const DebugInfo& debug_info = {}) const;
    structured_control_flow::Continue& add_continue(structured_control_flow::Sequence& parent,
                                                    const Assignments& assignments = {},
                                                    const DebugInfo& debug_info = {}) const;
    structured_control_flow::Break& add_break(structured_control_flow::Sequence& parent,
                                              const Assignments& assignments = {},
                                              const DebugInfo& debug_info = {}) const;
    // Returns the container named data (or nothing, for the empty name).
    structured_control_flow::Return& add_return(structured_control_flow::Sequence& parent,
                                                const std::string& data,
                                                const Assignments& assignments = {},
                                                const DebugInfo& debug_info = {}) const;
    // Returns the literal text data as a value of the given type.
    structured_control_flow::Return& add_constant_return(structured_control_flow::Sequence& parent,
                                                         const std::string& data,
                                                         const types::IType& type,
                                                         const Assignments& assignments = {},
                                                         const DebugInfo& debug_info = {}) const;

    // A new empty case guarded by condition, at the end of the branch; one id, no transition.
    structured_control_flow::Sequence& add_case(structured_control_flow::IfElse& if_else,
                                                const symbolic::Condition& condition,
                                                const DebugInfo& debug_info = {}) const;

    // Inserting just before or after child, which must be a child of parent, else
    // InvalidVELKException "StructuredVELKBuilder: Child not found". The members taking only
    // debug information give the new transition no assignments.
    structured_control_flow::Sequence& add_sequence_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const Assignments& assignments, const DebugInfo& debug_info) const;
    structured_control_flow::Sequence& add_sequence_after(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const Assignments& assignments, const DebugInfo& debug_info) const;
    structured_control_flow::Sequence& add_sequence_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const DebugInfo& debug_info) const;

    structured_control_flow::Block& add_block_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const Assignments& assignments, const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_after(structured_control_flow::Sequence& parent,
                                                    structured_control_flow::ControlFlowNode& child,
                                                    const Assignments& assignments,
                                                    const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_after(structured_control_flow::Sequence& parent,
                                                    structured_control_flow::ControlFlowNode& child,
                                                    const DebugInfo& debug_info) const;

    structured_control_flow::IfElse& add_if_else_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const Assignments& assignments, const DebugInfo& debug_info) const;
    structured_control_flow::IfElse& add_if_else_after(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const Assignments& assignments, const DebugInfo& debug_info) const;
    structured_control_flow::IfElse& add_if_else_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const DebugInfo& debug_info) const;

    structured_control_flow::For& add_for_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const symbolic::Symbol& indvar, const symbolic::Condition& condition,
        const symbolic::Expression& init, const symbolic::Expression& update,
        const Assignments& assignments, const DebugInfo& debug_info) const;
    structured_control_flow::For& add_for_after(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const symbolic::Symbol& indvar, const symbolic::Condition& condition,
        const symbolic::Expression& init, const symbolic::Expression& update,
        const Assignments& assignments, const DebugInfo& debug_info) const;

    structured_control_flow::Map& add_map_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const symbolic::Symbol& indvar, const symbolic::Condition& condition,
        const symbolic::Expression& init, const symbolic::Expression& update,
        const structured_control_flow::ScheduleType& schedule_type, const Assignments& assignments,
        const DebugInfo& debug_info) const;
    structured_control_flow::Map& add_map_after(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const symbolic::Symbol& indvar, const symbolic::Condition& condition,
        const symbolic::Expression& init, const symbolic::Expression& update,
        const structured_control_flow::ScheduleType& schedule_type, const Assignments& assignments,
        const DebugInfo& debug_info) const;

    // ---- Data flow of a block ----
    //
    // Nodes and memlets are added through DataFlowBuilder; a failed addition gives its id back.

    void remove_memlet(structured_control_flow::Block& block, data_flow::Memlet& memlet) const;
    // Refuses a node that still has memlets (InvalidVELKException), so none is left dangling.
    void remove_node(structured_control_flow::Block& block, data_flow::DataFlowNode& node) const;
    // Removes what only serves to produce access_node, walking upwards up to nodes that are
    // still used elsewhere; access_node itself stays while something reads it.
    void clear_node(structured_control_flow::Block& block,
                    data_flow::AccessNode& access_node) const;
    // Removes the code node, its memlets and the neighbours left without memlets.
    void clear_node(structured_control_flow::Block& block, data_flow::CodeNode& code_node) const;

    // Copies every node, then every memlet of graph into the block's graph, in the order they
    // were added, so the copies take the same ids in every run. graph may be any graph, also
    // the block's own or one of another function; it is not changed.
    void add_dataflow(const data_flow::DataFlowGraph& graph,
                      structured_control_flow::Block& block) const;

    // Hands nodes and memlets of from's graph to to's (DataFlowGraph::move_part): they keep
    // their objects and ids, except that a node for which `copied` answers true stays and to
    // receives a copy under a new id.
    void move_dataflow(structured_control_flow::Block& from, structured_control_flow::Block& to,
                       std::vector<data_flow::DataFlowNode*> nodes,
                       std::vector<data_flow::Memlet*> memlets,
                       const std::function<bool(const data_flow::DataFlowNode&)>& copied) const;

    // A block holding a copy of graph: block n, transition n + 1, the copy from n + 2 on.
    structured_control_flow::Block& add_block(structured_control_flow::Sequence& parent,
                                              const data_flow::DataFlowGraph& graph,
                                              const Assignments& assignments,
                                              const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const data_flow::DataFlowGraph& graph, const Assignments& assignments,
        const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_after(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const data_flow::DataFlowGraph& graph, const Assignments& assignments,
        const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_before(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const data_flow::DataFlowGraph& graph, const DebugInfo& debug_info) const;
    structured_control_flow::Block& add_block_after(
        structured_control_flow::Sequence& parent, structured_control_flow::ControlFlowNode& child,
        const data_flow::DataFlowGraph& graph, const DebugInfo& debug_info) const;

    // Makes the tasklets that access_node feeds read its container only through access_node:
    // their memlets from other access nodes of that container move over to it (new ids), and
    // its debug information absorbs theirs. The siblings stay, possibly without memlets.
    // Throws InvalidVELKException "Parent of user graph must be a block!" for a graph that
    // belongs to no block.
    void merge_siblings(data_flow::AccessNode& access_node) const;

    // ---- Library nodes ----

    // Adds a node of kind T, built from (id, debug_info, vertex, graph, args...), without
    // memlets. One id, drawn after the vertex exists; if T's constructor throws, the vertex
    // goes again and the id is given back.
    template <class T, class... Args>
    data_flow::LibraryNode& add_library_node(structured_control_flow::Block& block,
                                             const DebugInfo& debug_info, Args... args) const {
        static_assert(std::is_base_of_v<data_flow::LibraryNode, T>);
        return add_node<T>(block, debug_info, std::move(args)...);
    }

    // ---- Restructuring and lookup ----
    //
    // Moving keeps element ids; only hoist_root, convert_while and convert_for draw new ones.
    // Index and position errors are std::out_of_range, raised before anything changes.

    void remove_child(structured_control_flow::Sequence& parent, std::size_t index) const;
    void remove_children(structured_control_flow::Sequence& parent) const;
    // The count children from index on, with their transitions, in one step (removing them one
    // by one moves the rest of the sequence each time). std::out_of_range, with nothing removed,
    // when the last of them is past the end.
    void remove_children(structured_control_flow::Sequence& parent, std::size_t index,
                         std::size_t count) const;
    // position counts in target after the child was taken out. A child cannot be moved into
    // its own subtree (InvalidVELKException).
    void move_child(structured_control_flow::Sequence& source, std::size_t index,
                    structured_control_flow::Sequence& target, std::size_t position) const;
    // To the end of target.
    void move_child(structured_control_flow::Sequence& source, std::size_t index,
                    structured_control_flow::Sequence& target) const;
    // Every child with its transition, in order; source is left empty. source and target must
    // differ and target must not lie inside one of the moved children (InvalidVELKException).
    void move_children(structured_control_flow::Sequence& source,
                       structured_control_flow::Sequence& target, std::size_t position) const;
    void move_children(structured_control_flow::Sequence& source,
                       structured_control_flow::Sequence& target) const;

    // Puts a new root (id n) above the old one, which becomes its only child (transition
    // n + 1); both take the old root's debug information.
    structured_control_flow::Sequence& hoist_root() const;

    void remove_case(structured_control_flow::IfElse& if_else, std::size_t index,
                     const DebugInfo& debug_info = {}) const;
    // Replaces the whole header; nothing is checked.
    void update_loop(structured_control_flow::StructuredLoop& loop,
                     const symbolic::Symbol& indvar, const symbolic::Condition& condition,
                     const symbolic::Expression& init, const symbolic::Expression& update) const;
    // InvalidVELKException "StructuredVELKBuilder: Index out of range" past the conditions.
    void update_if_else_condition(structured_control_flow::IfElse& if_else, std::size_t index,
                                  const symbolic::Condition& condition) const;
    // The map takes the value and exactly the properties of schedule_type.
    void update_schedule_type(structured_control_flow::Map& map,
                              const structured_control_flow::ScheduleType& schedule_type) const;

    // Replace the loop, a child of parent, by a For (a sequential Map) with the given header
    // (the For's header): the new loop takes id n and its body n + 1, holds the old body's
    // children and keeps the old loop's transition. InvalidVELKException
    // "StructuredVELKBuilder: Child not found" when the loop is no child of parent.
    structured_control_flow::For& convert_while(structured_control_flow::Sequence& parent,
                                                structured_control_flow::While& while_loop,
                                                const symbolic::Symbol& indvar,
                                                const symbolic::Condition& condition,
                                                const symbolic::Expression& init,
                                                const symbolic::Expression& update) const;
    structured_control_flow::Map& convert_for(structured_control_flow::Sequence& parent,
                                              structured_control_flow::For& for_loop) const;

    // Walks the whole function breadth first (no index is kept); null when no element has
    // the id. Finds transitions, data-flow nodes and memlets too.
    Element* find_element_by_id(std::uint64_t element_id) const;

    // The sequence that holds node as a child; the root for the root itself. Any other node
    // that no sequence holds (a loop body, a case, a node of another function) is refused
    // with InvalidVELKException "StructuredVELKBuilder: Parent not found".
    structured_control_flow::Sequence& parent(
        const structured_control_flow::ControlFlowNode& node) const;

    // The tables and assumptions, then the symbol throughout the tree (access nodes included).
    void rename_container(const std::string& old_name, const std::string& new_name) const override;

private:
    friend class DataFlowBuilder<StructuredVELKBuilder, structured_control_flow::Block>;

    // Runs one operation; if it throws, the ids it drew are given back, so a failed operation
    // leaves the element counter as it was.
    template <typename Step>
    decltype(auto) giving_ids_back_on_failure(Step&& step) const {
        const std::uint64_t counter = function().element_counter_;
        try {
            return step();
        } catch (...) {
            function().element_counter_ = counter;
            throw;
        }
    }
    template <typename Step>
    decltype(auto) run_adding_step(Step&& step) const {
        return giving_ids_back_on_failure(std::forward<Step>(step));
    }

    // The base type of a computational memlet without one: the type of access's container,
    // or a constant's own type where the constant is read; refused unless subset indexes it
    // down to a scalar.
    const types::IType& computational_base_type(const data_flow::AccessNode& access,
                                                bool access_is_source,
                                                const symbolic::Subset& subset) const;

    // Inserts a block at position and fills it with a copy of graph; a failed copy takes the
    // block out again.
    structured_control_flow::Block& add_block_with_graph(structured_control_flow::Sequence& parent,
                                                         std::size_t position,
                                                         const data_flow::DataFlowGraph& graph,
                                                         const Assignments* assignments,
                                                         const DebugInfo& debug_info) const;

    // Moves every child of source, with its transition, to position of target, in order.
    // Everything that can fail is done first, so it either fails unchanged or completes.
    void splice_children(structured_control_flow::Sequence& source,
                         structured_control_flow::Sequence& target, std::size_t position) const;

    // Puts loop in place of child index of parent, keeping that child's transition, and moves
    // the children of old_body into the loop's body. The old child is destroyed.
    structured_control_flow::StructuredLoop& replace_loop(
        structured_control_flow::Sequence& parent, std::size_t index,
        structured_control_flow::Sequence& old_body,
        std::unique_ptr<structured_control_flow::StructuredLoop> loop) const;

    // Where a new child goes, and the id rule that goes with its kind.
    enum class Placement { Before, After };

    // Position of child in parent, shifted past it for After; throws when it is no child.
    std::size_t insertion_position(const structured_control_flow::Sequence& parent,
                                   const structured_control_flow::ControlFlowNode& child,
                                   Placement placement) const;

    // Inserts node at position with a transition drawn after it (after the loop body's id for
    // a loop), then links a block's graph to the block.
    template <typename Node>
    Node& place(structured_control_flow::Sequence& parent, std::size_t position,
                std::unique_ptr<Node> node, const Assignments* assignments,
                const DebugInfo& debug_info) const;
    // Makes a Node from (new id, debug_info, args...) and places it at position.
    template <typename Node, typename... Args>
    Node& insert(structured_control_flow::Sequence& parent, std::size_t position,
                 const Assignments* assignments, const DebugInfo& debug_info,
                 const Args&... args) const;

    bool owned_;
    std::unique_ptr<StructuredVELK> owned_function_;
    StructuredVELK* function_;
};

} // namespace builder
} // namespace velk
