/*
 * Builds a function step by step for Python, which names blocks and nodes by number instead of by
 * pointer. A handle leads to an element id through handles_, and the id to the live element
 * through blocks_ or nodes_, so handles can survive edits that replace or remove the objects. The
 * scope stack tracks where new elements go, its last entry being the innermost open region.
 * Failures are undone in two ways: a light checkpoint that strips what was added, or a full
 * snapshot for edits that may rewrite anything. After move() every entry point that reaches the
 * function is refused.
 */
#include "python/py_structured_velk_builder.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/exceptions.h"
#include "ir/function_type.h"
#include "ir/name_rules.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/visitor.h"
#include "ir/structured_control_flow/while.h"
#include "ir/type_rule.h"
#include "passes/debug_info_propagation.h"
#include "symbolic/special_functions.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;

PyStructuredVELKBuilder::PyStructuredVELKBuilder(const std::string& name)
    : PyStructuredVELKBuilder(name, types::Scalar(types::PrimitiveType::Void)) {}

PyStructuredVELKBuilder::PyStructuredVELKBuilder(const std::string& name,
                                                 const types::IType& return_type)
    : builder_(name, FunctionType_CPU, return_type) {
    // The root is the bottom entry, so a fresh builder already has a sequence to add to.
    scope_stack_.push_back({builder_.subject().root(), nullptr, -1});
}

void PyStructuredVELKBuilder::refuse_if_moved() const {
    // The scope stack still names sequences of the function handed out; nothing may reach it.
    if (moved_) throw std::runtime_error("StructuredVELKBuilder: the function was already moved");
}

// For callers that may remove or replace elements, such as the replayer. The flag makes the next
// handle lookup walk the function again; edit() alone leaves it unset, so plain additions do not
// pay for that walk.
builder::StructuredVELKBuilder& PyStructuredVELKBuilder::builder() {
    builder::StructuredVELKBuilder& b = edit();
    handles_unchecked_ = true;
    return b;
}

builder::StructuredVELKBuilder& PyStructuredVELKBuilder::edit() {
    refuse_if_moved();
    // Counted after the refusal, so a call on a moved builder changes nothing.
    ++revision_;
    return builder_;
}

const builder::StructuredVELKBuilder& PyStructuredVELKBuilder::builder() const {
    refuse_if_moved();
    return builder_;
}

StructuredVELK& PyStructuredVELKBuilder::subject() {
    refuse_if_moved();
    return builder_.subject();
}

PyStructuredVELK PyStructuredVELKBuilder::move() {
    builder::StructuredVELKBuilder& owner = edit();
    {
        // The inner block ends the analysis manager before the function it refers to changes
        // owner.
        analysis::AnalysisManager analysis_manager(owner.subject());
        passes::DebugInfoPropagation propagation;
        propagation.run(owner, analysis_manager, false);
    }
    PyStructuredVELK function(owner.move());
    // Set only once the new owner exists: if the hand-over throws, the builder does not count as
    // moved. The tables are then cleared because they point into a function owned elsewhere.
    moved_ = true;
    scope_stack_.clear();
    handles_.clear();
    blocks_.clear();
    nodes_.clear();
    return function;
}

namespace {

// Names come from the user here: the families the system names its own containers and
// structures with are refused too, or a transformation would take the user's for its own
// (the CUDA offloading reuses an existing "__tovan_cuda_" copy, the builder an existing
// vector structure).
void refuse_system_name(const std::string& what, const std::string& name) {
    if (is_reserved_for_generated_code(name)) {
        throw InvalidVELKException(what + " name " + name + " is reserved for generated code");
    }
}

} // namespace

void PyStructuredVELKBuilder::add_container(const std::string& name, const types::IType& type,
                                            bool is_argument) {
    builder::StructuredVELKBuilder& b = edit();
    // All checks come before the container is added, so a refused name or type leaves the
    // function's containers as they were.
    builder::check_name(name);
    refuse_system_name("Container", name);
    check_type_form(type, "container " + name);
    b.add_container(name, type, is_argument, false);
}

bool PyStructuredVELKBuilder::exists(const std::string& name) const {
    return builder().subject().exists(name);
}

void PyStructuredVELKBuilder::set_return_type(const types::IType& type) {
    edit().set_return_type(type);
}

std::string PyStructuredVELKBuilder::get_sizeof(const types::IType& type) const {
    // Called only for its refusal of a moved builder; the size itself depends on the type alone.
    builder();
    return symbolic::size_of_type(type)->__str__();
}

void PyStructuredVELKBuilder::add_structure(const std::string& name,
                                            const std::vector<const types::IType*>& members) {
    builder::StructuredVELKBuilder& b = edit();
    builder::check_structure_name(name);
    refuse_system_name("Structure", name);
    // A known name returns at once: the members passed with a repeated call are neither compared
    // nor added.
    if (b.subject().structures().contains(name)) return;
    types::StructureDefinition& definition = b.add_structure(name, false);
    for (const types::IType* member : members) definition.add_member(*member);
}

// Looks at the memlets first, then at the library nodes, and lets each check itself against the
// function. It changes nothing, so it counts no revision.
void PyStructuredVELKBuilder::check_operands(const scf::Block& block) {
    const Function& function = builder_.subject();
    for (const data_flow::Memlet& memlet : block.dataflow().edges()) {
        memlet.check_operands(function);
    }
    for (const data_flow::DataFlowNode& node : block.dataflow().nodes()) {
        if (const auto* library_node = dynamic_cast<const data_flow::LibraryNode*>(&node)) {
            library_node->check_operands(function);
        }
    }
}

scf::Sequence& PyStructuredVELKBuilder::current_sequence() {
    // The caller receives a sequence it can change, so the revision is counted here, whether or
    // not anything is then added.
    edit();
    if (scope_stack_.empty()) throw std::runtime_error("Scope stack is empty!");
    return scope_stack_.back().body;
}

namespace {

// Every block of the function and every node of their graphs, by id.
class ElementCollector : public visitor::ActualStructuredVELKVisitor {
public:
    using ActualStructuredVELKVisitor::visit;

    bool visit(scf::Block& block) override {
        blocks.emplace(block.element_id(), &block);
        for (data_flow::DataFlowNode& node : block.dataflow().nodes()) {
            nodes.emplace(node.element_id(), &node);
        }
        return false;
    }

    std::unordered_map<std::uint64_t, scf::Block*> blocks;
    std::unordered_map<std::uint64_t, data_flow::DataFlowNode*> nodes;
};

// Refreshes the pointers of a table keyed by element id. An id that is no longer found keeps its
// entry with a null pointer, which lets the lookups tell "removed" from "never given out".
template <class Handles, class Found>
void match(Handles& handles, const Found& found) {
    for (auto& [handle, element] : handles) {
        const auto it = found.find(handle);
        element = it == found.end() ? nullptr : it->second;
    }
}

// An id is given out once: an element that took an id some handle already names would make
// that handle name two elements over its life.
template <class Elements, class Others, class Element>
std::uint64_t hand_out(Elements& elements, const Others& others, Element& element) {
    const std::uint64_t id = element.element_id();
    // The first test catches an id held by the other kind of element, the second one already in
    // this table. Neither case overwrites an entry.
    if (others.contains(id) || !elements.emplace(id, &element).second) {
        throw std::logic_error("StructuredVELKBuilder: element id " + std::to_string(id) +
                               " was already handed out");
    }
    return id;
}

// Handles of all builders come from this one count, so that none is ever given out twice; at a
// million a second it would last half a million years.
std::atomic<PyStructuredVELKBuilder::Handle> handles_given_out{0};

} // namespace

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::remember(scf::Block& block) {
    const std::uint64_t id = hand_out(blocks_, nodes_, block);
    // The count is raised before it is read, so the first handle is 1 and 0 stays free to mean no
    // node. A block with id 7 that gets handle 12 is stored as 12 to 7 in handles_ and 7 to its
    // address in blocks_.
    const Handle handle = ++handles_given_out;
    handles_.emplace(handle, id);
    return handle;
}

PyStructuredVELKBuilder::Handle PyStructuredVELKBuilder::remember(data_flow::DataFlowNode& node) {
    const std::uint64_t id = hand_out(nodes_, blocks_, node);
    const Handle handle = ++handles_given_out;
    handles_.emplace(handle, id);
    return handle;
}

// The result points into handles_, so it must be used before that entry is erased.
const std::uint64_t* PyStructuredVELKBuilder::id_of(Handle handle) const {
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

void PyStructuredVELKBuilder::check_handles() {
    if (handles_unchecked_) forget_removed_elements();
}

// Walks the whole function and matches both tables against what it finds. The flag is cleared
// last, so a walk that throws is repeated at the next lookup.
void PyStructuredVELKBuilder::forget_removed_elements() {
    ElementCollector collector;
    collector.visit(subject().root());
    match(blocks_, collector.blocks);
    match(nodes_, collector.nodes);
    handles_unchecked_ = false;
}

scf::Block& PyStructuredVELKBuilder::block_at(Handle block) {
    edit();
    check_handles();
    const std::uint64_t* id = id_of(block);
    // An unknown handle has no id and goes to the end iterator, so it fails the same way as an id
    // that is not a block's.
    const auto it = id == nullptr ? blocks_.end() : blocks_.find(*id);
    if (it == blocks_.end()) {
        throw std::invalid_argument("Not a block of this builder: " + std::to_string(block));
    }
    if (it->second == nullptr) {
        throw std::invalid_argument("Block " + std::to_string(block) +
                                    " was removed from the function");
    }
    return *it->second;
}

data_flow::DataFlowNode* PyStructuredVELKBuilder::node_at(Handle node, const scf::Block& block) {
    // Handle 0 is a valid argument meaning no node, so callers must be ready for a null result.
    if (node == 0) return nullptr;
    check_handles();
    const std::uint64_t* id = id_of(node);
    const auto it = id == nullptr ? nodes_.end() : nodes_.find(*id);
    // The null test has to come before the parent test below, which dereferences the element.
    if (it != nodes_.end() && it->second == nullptr) {
        throw std::invalid_argument("Node " + std::to_string(node) +
                                    " was removed from the function");
    }
    // Graphs are compared by address: a live node of another block is refused too.
    if (it == nodes_.end() || &it->second->get_parent() != &block.dataflow()) {
        throw std::invalid_argument("Not a node of this block: " + std::to_string(node));
    }
    return it->second;
}

PyStructuredVELKBuilder::Snapshot PyStructuredVELKBuilder::snapshot() {
    // restore() resets the scope stack to the root alone, so a region open at this point could not
    // be brought back.
    if (has_open_region()) {
        throw std::runtime_error("StructuredVELKBuilder: a region is open");
    }
    return {FunctionSnapshot(subject())};
}

void PyStructuredVELKBuilder::restore(const Snapshot& snapshot) {
    StructuredVELK& function = subject();
    snapshot.function.restore(function);
    ++revision_;
    scope_stack_.clear();
    // The old entries referred to sequences the restore replaced, so the stack starts again from
    // the new root. The walk that follows points surviving ids at the new objects.
    scope_stack_.push_back({function.root(), nullptr, -1});
    forget_removed_elements();
}

namespace {

// Takes every element with an id above counter out of the subtree: those a failed call added.
// Children and cases are added at the end, so they are removed from the back.
void remove_elements_after(const builder::StructuredVELKBuilder& b, scf::ControlFlowNode& node,
                           std::uint64_t counter) {
    // Going backwards, a removal shifts only positions already handled. With counter 8 and child
    // ids 3, 5, 9, 10, positions 3 and 2 are removed, then 5 and 3 are searched for additions
    // inside them. An empty parent skips the loop.
    const auto from_the_back = [&](auto& parent, const auto& remove) {
        for (std::size_t i = parent.size(); i-- > 0;) {
            scf::ControlFlowNode& child = parent.at(i).first;
            if (child.element_id() > counter) {
                remove(i);
            } else {
                remove_elements_after(b, child, counter);
            }
        }
    };
    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        from_the_back(*sequence, [&](std::size_t i) { b.remove_child(*sequence, i); });
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        from_the_back(*if_else, [&](std::size_t i) { b.remove_case(*if_else, i); });
    } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        // A loop that gets here is old and stays, but a failed call may have added to its body.
        remove_elements_after(b, loop->root(), counter);
    } else if (auto* loop = dynamic_cast<scf::While*>(&node)) {
        remove_elements_after(b, loop->root(), counter);
    } else if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        // Memlets first: a node is removed only once nothing connects it.
        std::vector<data_flow::Memlet*> memlets;
        // Collected first and removed afterwards, because removing during the walk would change
        // the range being walked.
        for (data_flow::Memlet& memlet : block->dataflow().edges()) {
            if (memlet.element_id() > counter) memlets.push_back(&memlet);
        }
        for (data_flow::Memlet* memlet : memlets) b.remove_memlet(*block, *memlet);
        std::vector<data_flow::DataFlowNode*> nodes;
        for (data_flow::DataFlowNode& data_node : block->dataflow().nodes()) {
            if (data_node.element_id() > counter) nodes.push_back(&data_node);
        }
        for (data_flow::DataFlowNode* data_node : nodes) b.remove_node(*block, *data_node);
    }
}

template <class Elements>
void forget_after(Elements& elements, std::uint64_t counter) {
    // Strictly greater: an element whose id equals the counter existed at the checkpoint.
    std::erase_if(elements, [counter](const auto& entry) { return entry.first > counter; });
}

} // namespace

// Records marks instead of copying the function, which is enough for calls that only add. It
// relies on new elements getting ids above the current counter.
PyStructuredVELKBuilder::Checkpoint PyStructuredVELKBuilder::checkpoint() const {
    Checkpoint checkpoint;
    // A moved builder refuses the call itself.
    checkpoint.moved = moved_;
    if (moved_) return checkpoint;
    const StructuredVELK& function = builder_.subject();
    checkpoint.element_counter = function.element_counter();
    // The count serves as a position: rollback treats containers listed after this many as new,
    // which needs containers() to list them in the order added.
    checkpoint.containers = function.containers().size();
    checkpoint.return_type = function.return_type().clone();
    // Entries hold references: copied one by one, never assigned.
    for (const ScopeEntry& entry : scope_stack_) checkpoint.scope_stack.push_back(entry);
    return checkpoint;
}

void PyStructuredVELKBuilder::rollback(const Checkpoint& checkpoint) {
    // If the function was moved before or during the call, this builder no longer has one to put
    // back.
    if (checkpoint.moved || moved_) return;
    ++revision_;
    const std::uint64_t counter = checkpoint.element_counter;
    StructuredVELK& function = builder_.subject();
    remove_elements_after(builder_, function.root(), counter);
    // Later calls will use these ids again, so every table entry above the counter must go below,
    // or hand_out would refuse the new element as a duplicate.
    builder_.set_element_counter(counter);

    std::vector<std::string> added;
    std::size_t index = 0;
    for (const auto& entry : function.containers()) {
        // With 3 containers at the checkpoint, indexes 0 to 2 are passed over and the fourth name
        // onwards is collected. Removal waits until this walk is done.
        if (index++ >= checkpoint.containers) added.push_back(entry.first);
    }
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        if (function.is_transient(*it)) builder_.remove_container(*it);
    }
    builder_.set_return_type(*checkpoint.return_type);

    // The replacement is built in full and then swapped in, so running out of memory while copying
    // leaves the current stack whole.
    std::vector<ScopeEntry> scope_stack;
    for (const ScopeEntry& entry : checkpoint.scope_stack) scope_stack.push_back(entry);
    scope_stack_.swap(scope_stack);
    forget_after(blocks_, counter);
    forget_after(nodes_, counter);
    // Compares the value, not the key: the value is the element id, while handles come from a
    // separate count shared by all builders.
    std::erase_if(handles_, [counter](const auto& entry) { return entry.second > counter; });
}

} // namespace velk::python
