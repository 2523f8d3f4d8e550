/*
 * Builds and edits the control-flow tree of a function that the builder either owns or borrows.
 * The add operations for sequences settle a position in the parent (its size to append, the
 * child's index or the one after it to insert) and pass it to insert, which draws an id and
 * constructs the node. Then place draws the id of the transition and puts the pair into the
 * parent. add_case goes straight to the IfElse instead. Calling move ends the builder's use, while
 * restore exchanges the function's content in place.
 */
#include "builder/structured_velk_builder.h"

#include <type_traits>
#include <utility>

#include "ir/exceptions.h"

namespace velk {
namespace builder {

namespace scf = structured_control_flow;

// The caller keeps ownership, so the function must outlive the builder. owned_function_ stays
// null, so the destructor frees no function.
StructuredVELKBuilder::StructuredVELKBuilder(StructuredVELK& function)
    : owned_(false), function_(&function) {}

// function_ is set from owned_function_, not from the parameter, which the move has emptied.
// Members are initialised in the order of their declaration, so owned_function_ has to be declared
// before function_; the constructors below rely on this too.
StructuredVELKBuilder::StructuredVELKBuilder(std::unique_ptr<StructuredVELK>&& function)
    : owned_(true), owned_function_(std::move(function)), function_(owned_function_.get()) {}

StructuredVELKBuilder::StructuredVELKBuilder(const std::string& name, const FunctionType& type)
    : owned_(true),
      owned_function_(std::make_unique<StructuredVELK>(name, type)),
      function_(owned_function_.get()) {}

StructuredVELKBuilder::StructuredVELKBuilder(const std::string& name, const FunctionType& type,
                                             const types::IType& return_type)
    : owned_(true),
      owned_function_(std::make_unique<StructuredVELK>(name, type, return_type)),
      function_(owned_function_.get()) {}

StructuredVELKBuilder::~StructuredVELKBuilder() = default;

// function and subject reach the same object: function gives the base view that the inherited
// edits use, subject the full type. Both dereference function_, so neither may be called after
// move.
Function& StructuredVELKBuilder::function() const { return *function_; }

StructuredVELK& StructuredVELKBuilder::subject() const { return *function_; }

// Afterwards the builder has no function and can make no more edits. owned_ stays true, so a
// second call does not throw but returns a null pointer.
std::unique_ptr<StructuredVELK> StructuredVELKBuilder::move() {
    if (!owned_) throw InvalidVELKException("StructuredVELKBuilder: Cannot move a non-owned VELK");
    function_ = nullptr;
    return std::move(owned_function_);
}

// Swaps member by member, so the function object keeps its address and references to it stay
// valid, while content receives the former state, tree included. A member added to the function
// that belongs to its state must be swapped here too, or it would keep its value from before the
// restore.
void StructuredVELKBuilder::restore(StructuredVELK&& content) const {
    StructuredVELK& f = subject();
    // The counter has to travel with the tree whose ids it counted. With 50 in the function and 40
    // in content, the next id after the restore is 41.
    std::swap(f.element_counter_, content.element_counter_);
    std::swap(f.name_, content.name_);
    std::swap(f.type_, content.type_);
    std::swap(f.return_type_, content.return_type_);
    std::swap(f.containers_, content.containers_);
    std::swap(f.structures_, content.structures_);
    std::swap(f.arguments_, content.arguments_);
    std::swap(f.externals_, content.externals_);
    std::swap(f.argument_names_, content.argument_names_);
    std::swap(f.external_names_, content.external_names_);
    std::swap(f.linkage_types_, content.linkage_types_);
    std::swap(f.assumptions_, content.assumptions_);
    std::swap(f.metadata_, content.metadata_);
    // Hints hold only for the container table they were found in, so both change hands together.
    std::swap(f.name_hints_, content.name_hints_);
    std::swap(f.root_, content.root_);
}

// A child at index 2 gives 2 for Before and 3 for After. After the last of three children the
// result is 3, the parent's size, which is also the position used for appending.
std::size_t StructuredVELKBuilder::insertion_position(const scf::Sequence& parent,
                                                      const scf::ControlFlowNode& child,
                                                      Placement placement) const {
    int index = parent.index(child);
    // Has to be tested while the index is signed: cast to std::size_t, a negative one would become
    // a huge position.
    if (index < 0) throw InvalidVELKException("StructuredVELKBuilder: Child not found");
    return static_cast<std::size_t>(index) + (placement == Placement::After ? 1 : 0);
}

// Expects a node that already has its id. The parent is not touched until the remaining ids are
// drawn and the transition exists, so an exception before insert_child leaves it as it was. Ids
// drawn here are not given back by place itself; insert arranges that for its own calls.
template <typename Node>
Node& StructuredVELKBuilder::place(scf::Sequence& parent, std::size_t position,
                                   std::unique_ptr<Node> node, const Assignments* assignments,
                                   const DebugInfo& debug_info) const {
    // The loop constructors already gave the body the id after the loop's; skip it.
    if constexpr (std::is_base_of_v<scf::StructuredLoop, Node> ||
                  std::is_same_v<Node, scf::While>) {
        // For a While made at counter 10, the loop has id 11 and its body 12, but the counter
        // stands at 11. This call brings it to 12, so the transition gets 13; without it the
        // transition would share the body's id.
        new_element_id();
    }
    std::uint64_t transition_id = new_element_id();
    auto transition =
        assignments
            ? std::make_unique<scf::Transition>(transition_id, debug_info, parent, *assignments)
            : std::make_unique<scf::Transition>(transition_id, debug_info, parent);
    auto& placed =
        static_cast<Node&>(parent.insert_child(position, std::move(node), std::move(transition)));
    // Linking the data-flow graph back to its block here covers each block that goes through
    // place, whether made by insert or brought in with a copied graph.
    if constexpr (std::is_same_v<Node, scf::Block>) {
        placed.dataflow().set_parent(&placed);
    }
    return placed;
}

// The copies of a data-flow graph into a new block are placed from another file.
template scf::Block& StructuredVELKBuilder::place<scf::Block>(scf::Sequence&, std::size_t,
                                                               std::unique_ptr<scf::Block>,
                                                               const Assignments*,
                                                               const DebugInfo&) const;

// The common path of the operations below that put a node into a sequence. args follow the id and
// the debug info into the constructor of Node, so callers must pass them in the constructor's
// order. position is not checked here.
template <typename Node, typename... Args>
Node& StructuredVELKBuilder::insert(scf::Sequence& parent, std::size_t position,
                                    const Assignments* assignments, const DebugInfo& debug_info,
                                    const Args&... args) const {
    // A node refused after drawing its id (a loop whose body has no id left) gives it back.
    return giving_ids_back_on_failure([&]() -> Node& {
        // Building the node in a statement of its own fixes the id order, node first and
        // transition later: at counter 10 a Block gets 11 and its transition 12.
        auto node = std::make_unique<Node>(new_element_id(), debug_info, args...);
        // If the node took the last id, place throws before inserting; the node is destroyed on
        // the way out and its id becomes free again.
        return place(parent, position, std::move(node), assignments, debug_info);
    });
}

// Appending.

scf::Sequence& StructuredVELKBuilder::add_sequence(scf::Sequence& parent,
                                                   const Assignments& assignments,
                                                   const DebugInfo& debug_info) const {
    // A position equal to the size means the end: with three children present, the new one gets
    // index 3. assignments goes on as a pointer because null stands for a transition made without
    // any.
    return insert<scf::Sequence>(parent, parent.size(), &assignments, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block(scf::Sequence& parent, const Assignments& assignments,
                                             const DebugInfo& debug_info) const {
    return insert<scf::Block>(parent, parent.size(), &assignments, debug_info);
}

scf::IfElse& StructuredVELKBuilder::add_if_else(scf::Sequence& parent,
                                                const Assignments& assignments,
                                                const DebugInfo& debug_info) const {
    return insert<scf::IfElse>(parent, parent.size(), &assignments, debug_info);
}

scf::While& StructuredVELKBuilder::add_while(scf::Sequence& parent, const Assignments& assignments,
                                             const DebugInfo& debug_info) const {
    // Uses three ids, for the loop, its body and the transition, where a block uses two. The body
    // comes from the constructor of While, so it is not passed in.
    return insert<scf::While>(parent, parent.size(), &assignments, debug_info);
}

scf::For& StructuredVELKBuilder::add_for(scf::Sequence& parent, const symbolic::Symbol& indvar,
                                         const symbolic::Condition& condition,
                                         const symbolic::Expression& init,
                                         const symbolic::Expression& update,
                                         const Assignments& assignments,
                                         const DebugInfo& debug_info) const {
    // The constructor takes the condition last, whereas this method takes it before init and
    // update. The same reordering happens in add_for_before and add_for_after.
    return insert<scf::For>(parent, parent.size(), &assignments, debug_info, indvar, init, update,
                            condition);
}

scf::Map& StructuredVELKBuilder::add_map(scf::Sequence& parent, const symbolic::Symbol& indvar,
                                         const symbolic::Condition& condition,
                                         const symbolic::Expression& init,
                                         const symbolic::Expression& update,
                                         const scf::ScheduleType& schedule_type,
                                         const Assignments& assignments,
                                         const DebugInfo& debug_info) const {
    return insert<scf::Map>(parent, parent.size(), &assignments, debug_info, indvar, init, update,
                            condition, schedule_type);
}

scf::Continue& StructuredVELKBuilder::add_continue(scf::Sequence& parent,
                                                   const Assignments& assignments,
                                                   const DebugInfo& debug_info) const {
    return insert<scf::Continue>(parent, parent.size(), &assignments, debug_info);
}

scf::Break& StructuredVELKBuilder::add_break(scf::Sequence& parent, const Assignments& assignments,
                                             const DebugInfo& debug_info) const {
    return insert<scf::Break>(parent, parent.size(), &assignments, debug_info);
}

scf::Return& StructuredVELKBuilder::add_return(scf::Sequence& parent, const std::string& data,
                                               const Assignments& assignments,
                                               const DebugInfo& debug_info) const {
    return insert<scf::Return>(parent, parent.size(), &assignments, debug_info, data);
}

scf::Return& StructuredVELKBuilder::add_constant_return(scf::Sequence& parent,
                                                        const std::string& data,
                                                        const types::IType& type,
                                                        const Assignments& assignments,
                                                        const DebugInfo& debug_info) const {
    // Tested before insert, so a refused constant draws no id and leaves parent unchanged.
    scf::Return::check_constant(data, type);
    return insert<scf::Return>(parent, parent.size(), &assignments, debug_info, data, type);
}

// A case is a branch of the IfElse, not a child of a sequence, so it bypasses insert and place:
// the builder draws one id, for the branch, and makes no transition.
scf::Sequence& StructuredVELKBuilder::add_case(scf::IfElse& if_else,
                                               const symbolic::Condition& condition,
                                               const DebugInfo& debug_info) const {
    return if_else.add_case(std::make_unique<scf::Sequence>(new_element_id(), debug_info),
                            condition);
}

// Inserting next to a child: the position is found before any id is drawn.

scf::Sequence& StructuredVELKBuilder::add_sequence_before(scf::Sequence& parent,
                                                          scf::ControlFlowNode& child,
                                                          const Assignments& assignments,
                                                          const DebugInfo& debug_info) const {
    // The new sequence takes the child's index and the child moves up by one: with the child at 2,
    // the sequence gets 2 and the child becomes 3. Indices read earlier for it or later siblings
    // no longer hold.
    return insert<scf::Sequence>(parent, insertion_position(parent, child, Placement::Before),
                                 &assignments, debug_info);
}

scf::Sequence& StructuredVELKBuilder::add_sequence_after(scf::Sequence& parent,
                                                         scf::ControlFlowNode& child,
                                                         const Assignments& assignments,
                                                         const DebugInfo& debug_info) const {
    // Here the child keeps its index and only later siblings move: after a child at 2, the
    // sequence gets 3.
    return insert<scf::Sequence>(parent, insertion_position(parent, child, Placement::After),
                                 &assignments, debug_info);
}

scf::Sequence& StructuredVELKBuilder::add_sequence_before(scf::Sequence& parent,
                                                          scf::ControlFlowNode& child,
                                                          const DebugInfo& debug_info) const {
    // Null makes place choose the Transition constructor without assignments. The other overloads
    // that take no assignments do the same.
    return insert<scf::Sequence>(parent, insertion_position(parent, child, Placement::Before),
                                 nullptr, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_before(scf::Sequence& parent,
                                                    scf::ControlFlowNode& child,
                                                    const Assignments& assignments,
                                                    const DebugInfo& debug_info) const {
    return insert<scf::Block>(parent, insertion_position(parent, child, Placement::Before),
                              &assignments, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_after(scf::Sequence& parent,
                                                   scf::ControlFlowNode& child,
                                                   const Assignments& assignments,
                                                   const DebugInfo& debug_info) const {
    return insert<scf::Block>(parent, insertion_position(parent, child, Placement::After),
                              &assignments, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_before(scf::Sequence& parent,
                                                    scf::ControlFlowNode& child,
                                                    const DebugInfo& debug_info) const {
    return insert<scf::Block>(parent, insertion_position(parent, child, Placement::Before),
                              nullptr, debug_info);
}

scf::Block& StructuredVELKBuilder::add_block_after(scf::Sequence& parent,
                                                   scf::ControlFlowNode& child,
                                                   const DebugInfo& debug_info) const {
    return insert<scf::Block>(parent, insertion_position(parent, child, Placement::After),
                              nullptr, debug_info);
}

scf::IfElse& StructuredVELKBuilder::add_if_else_before(scf::Sequence& parent,
                                                       scf::ControlFlowNode& child,
                                                       const Assignments& assignments,
                                                       const DebugInfo& debug_info) const {
    return insert<scf::IfElse>(parent, insertion_position(parent, child, Placement::Before),
                               &assignments, debug_info);
}

scf::IfElse& StructuredVELKBuilder::add_if_else_after(scf::Sequence& parent,
                                                      scf::ControlFlowNode& child,
                                                      const Assignments& assignments,
                                                      const DebugInfo& debug_info) const {
    return insert<scf::IfElse>(parent, insertion_position(parent, child, Placement::After),
                               &assignments, debug_info);
}

scf::IfElse& StructuredVELKBuilder::add_if_else_before(scf::Sequence& parent,
                                                       scf::ControlFlowNode& child,
                                                       const DebugInfo& debug_info) const {
    return insert<scf::IfElse>(parent, insertion_position(parent, child, Placement::Before),
                               nullptr, debug_info);
}

scf::For& StructuredVELKBuilder::add_for_before(scf::Sequence& parent, scf::ControlFlowNode& child,
                                                const symbolic::Symbol& indvar,
                                                const symbolic::Condition& condition,
                                                const symbolic::Expression& init,
                                                const symbolic::Expression& update,
                                                const Assignments& assignments,
                                                const DebugInfo& debug_info) const {
    // The position found here is still right when place uses it, since drawing ids and
    // constructing the loop do not change parent.
    return insert<scf::For>(parent, insertion_position(parent, child, Placement::Before),
                            &assignments, debug_info, indvar, init, update, condition);
}

scf::For& StructuredVELKBuilder::add_for_after(scf::Sequence& parent, scf::ControlFlowNode& child,
                                               const symbolic::Symbol& indvar,
                                               const symbolic::Condition& condition,
                                               const symbolic::Expression& init,
                                               const symbolic::Expression& update,
                                               const Assignments& assignments,
                                               const DebugInfo& debug_info) const {
    return insert<scf::For>(parent, insertion_position(parent, child, Placement::After),
                            &assignments, debug_info, indvar, init, update, condition);
}

scf::Map& StructuredVELKBuilder::add_map_before(
    scf::Sequence& parent, scf::ControlFlowNode& child, const symbolic::Symbol& indvar,
    const symbolic::Condition& condition, const symbolic::Expression& init,
    const symbolic::Expression& update, const scf::ScheduleType& schedule_type,
    const Assignments& assignments, const DebugInfo& debug_info) const {
    // The arguments follow the constructor's order, not this method's: the condition comes after
    // update, and schedule_type is last.
    return insert<scf::Map>(parent, insertion_position(parent, child, Placement::Before),
                            &assignments, debug_info, indvar, init, update, condition,
                            schedule_type);
}

scf::Map& StructuredVELKBuilder::add_map_after(
    scf::Sequence& parent, scf::ControlFlowNode& child, const symbolic::Symbol& indvar,
    const symbolic::Condition& condition, const symbolic::Expression& init,
    const symbolic::Expression& update, const scf::ScheduleType& schedule_type,
    const Assignments& assignments, const DebugInfo& debug_info) const {
    return insert<scf::Map>(parent, insertion_position(parent, child, Placement::After),
                            &assignments, debug_info, indvar, init, update, condition,
                            schedule_type);
}

} // namespace builder
} // namespace velk
