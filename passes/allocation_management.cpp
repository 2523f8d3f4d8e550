/*
 * Folds allocation and free calls into the storage type of the pointer they set, so that generated
 * code manages the memory instead. For each library node of a block, accept() first tries the
 * allocation test and then the free test, and runs the matching apply step. That step installs a
 * changed copy of the pointer's type and then removes the node from the graph. An apply step
 * repeats none of the checks, so it may run only after its own test has passed.
 */
#include "passes/allocation_management.h"

#include <memory>

#include "analysis/analysis_manager.h"
#include "analysis/dominance_analysis.h"
#include "analysis/scope_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "passes/control_flow_walk.h"
#include "types/pointer.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::Use;
using analysis::User;

namespace {

// The access node at the end of the node's first outgoing memlet, the pointer it sets.
df::AccessNode* pointer_set_by(df::DataFlowGraph& graph, df::LibraryNode& node) {
    // Returns on the first pass. The result is null both for a node without outgoing memlets and
    // for one whose first memlet does not end at an access node.
    for (df::Memlet& memlet : graph.out_edges(node)) {
        return dynamic_cast<df::AccessNode*>(&memlet.dst());
    }
    return nullptr;
}

bool is_pointer(const StructuredVELK& function, const std::string& name) {
    return function.type(name).type_id() == types::TypeID::Pointer;
}

scf::Block& block_of(df::DataFlowGraph& graph) {
    // A reference cast, so a graph whose parent is not a block throws std::bad_cast.
    return dynamic_cast<scf::Block&>(*graph.get_parent());
}

bool at_top_level(analysis::AnalysisManager& analysis_manager, StructuredVELK& function,
                  df::DataFlowGraph& graph) {
    auto& scopes = analysis_manager.get<analysis::ScopeAnalysis>();
    // Only blocks directly in the root sequence qualify. Inside a loop or branch the call could
    // run many times or not at all, which one managed allocation or release cannot reproduce.
    return scopes.parent_scope(&block_of(graph)) == &function.root();
}

// The size is evaluated at function entry instead of where the node stood, so it may read
// only arguments that nothing changes: n = 2 * n before p = malloc(8 * n) would allocate the
// old, smaller size.
bool size_known_at_entry(const StructuredVELK& function, analysis::Users& users,
                         const symbolic::Expression& size) {
    // A constant size such as 64 has no symbols and passes at once; 8 * n passes only if n is an
    // argument that is never written, moved or viewed.
    for (const symbolic::Symbol& symbol : symbolic::atoms(size)) {
        const std::string& name = symbol->get_name();
        if (!function.exists(name) || !function.is_argument(name)) return false;
        if (users.num_writes(name) > 0 || users.num_moves(name) > 0 ||
            users.num_views(name) > 0) {
            return false;
        }
    }
    return true;
}

// Whether the pointer's write at its access node comes before (after) every other use of it.
bool first_or_last_use(analysis::AnalysisManager& analysis_manager, const df::AccessNode& access,
                       bool first) {
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dominance = analysis_manager.get<analysis::DominanceAnalysis>();
    User* write = users.get_user(access.data(), &access, Use::WRITE);
    for (User* user : users.uses(access.data())) {
        if (user == write) continue;
        // For an allocation, every path to another use must pass the write, or that use would now
        // see the pointer already allocated. For a free, every path from another use must reach
        // the write, or the release at Return could hit a value set after the free.
        if (first ? !dominance.dominates(*write, *user) : !dominance.post_dominates(*write, *user)) {
            return false;
        }
    }
    return true;
}

// A managed release runs at every Return. One that can run before the Free's block would free
// a pointer the function may not have allocated yet, unless generated code allocates it too.
bool released_only_after(StructuredVELK& function, const scf::Block& block,
                         const std::string& pointer) {
    if (function.type(pointer).storage_type().allocation() == types::AllocationType_Managed) {
        return true;
    }
    scf::Sequence& root = function.root();
    const int position = root.index(block);
    bool early = false;
    walk_breadth_first(root, [&](scf::ControlFlowNode& node) {
        if (dynamic_cast<scf::Return*>(&node) == nullptr) return;
        const int index = root.index(node);
        // With the block at position 3, a Return at 5 is fine and one at 1 is early. A Return
        // nested in a branch or loop is not a child of the root, gets a negative index and counts
        // as early wherever it stands.
        if (index < 0 || index < position) early = true;
    });
    return !early;
}

// Removes the node's output access node with its memlet, the node, and an input access node
// left without memlets. Nothing else goes: data flow around it belongs to other nodes.
void remove_folded(builder::StructuredVELKBuilder& builder, df::DataFlowGraph& graph,
                   df::LibraryNode& node, df::AccessNode& output) {
    scf::Block& block = block_of(graph);
    // Memlets and inputs are collected first, because removing a memlet changes the edges these
    // loops walk over.
    std::vector<df::Memlet*> memlets;
    std::vector<df::DataFlowNode*> inputs;
    for (df::Memlet& memlet : graph.in_edges(node)) {
        memlets.push_back(&memlet);
        inputs.push_back(&memlet.src());
    }
    for (df::Memlet& memlet : graph.out_edges(node)) memlets.push_back(&memlet);
    for (df::Memlet* memlet : memlets) builder.remove_memlet(block, *memlet);
    builder.remove_node(block, output);
    builder.remove_node(block, node);
    for (df::DataFlowNode* input : inputs) {
        // Has to wait until the memlets are gone. An input that still feeds or receives other data
        // keeps its node.
        if (graph.in_degree(*input) == 0 && graph.out_degree(*input) == 0) {
            builder.remove_node(block, *input);
        }
    }
}

}  // namespace

AllocationManagement::AllocationManagement(builder::StructuredVELKBuilder& builder,
                                           analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

bool AllocationManagement::accept(scf::Block& block) {
    df::DataFlowGraph& graph = block.dataflow();
    bool applied = false;
    for (df::LibraryNode* node : graph.library_nodes()) {
        if (can_be_applied_allocation(graph, *node)) {
            // Takes the node out of the graph, so it must not be used afterwards.
            apply_allocation(graph, *node);
            applied = true;
        } else if (can_be_applied_deallocation(graph, *node)) {
            apply_deallocation(graph, *node);
            applied = true;
        }
    }
    return applied;
}

bool AllocationManagement::can_be_applied_allocation(df::DataFlowGraph& graph,
                                                     df::LibraryNode& library_node) {
    symbolic::Expression size;
    // Both the code and the class are checked, because apply_allocation() picks its unchecked cast
    // by the code alone.
    if (library_node.code() == stdlib::LibraryNodeType_Alloca) {
        if (auto* alloca_node = dynamic_cast<stdlib::AllocaNode*>(&library_node)) {
            size = alloca_node->size();
        } else {
            return false;
        }
    } else if (library_node.code() == stdlib::LibraryNodeType_Malloc) {
        if (auto* malloc_node = dynamic_cast<stdlib::MallocNode*>(&library_node)) {
            size = malloc_node->size();
        } else {
            return false;
        }
    } else {
        return false;
    }
    if (size.is_null()) return false;

    StructuredVELK& function = builder_.subject();
    df::AccessNode* pointer = pointer_set_by(graph, library_node);
    if (pointer == nullptr || !is_pointer(function, pointer->data())) return false;
    // The access node will be deleted, so the memlet from the allocation must be the only one
    // attached to it.
    if (graph.out_degree(*pointer) != 0 || graph.in_degree(*pointer) != 1) return false;
    if (graph.in_degree(library_node) != 0) return false;
    if (!at_top_level(analysis_manager_, function, graph)) return false;
    if (!size_known_at_entry(function, analysis_manager_.get<analysis::Users>(), size)) {
        return false;
    }
    return first_or_last_use(analysis_manager_, *pointer, true);
}

void AllocationManagement::apply_allocation(df::DataFlowGraph& graph,
                                            df::LibraryNode& library_node) {
    const bool on_stack = library_node.code() == stdlib::LibraryNodeType_Alloca;
    const symbolic::Expression size =
        on_stack ? static_cast<stdlib::AllocaNode&>(library_node).size()
                 : static_cast<stdlib::MallocNode&>(library_node).size();
    df::AccessNode& pointer = *pointer_set_by(graph, library_node);
    const std::string name = pointer.data();

    const std::unique_ptr<types::IType> type = builder_.subject().type(name).clone();
    // For p = malloc(8 * n), p becomes managed CPU_Heap storage of size 8 * n. The deallocation
    // setting is kept: a pointer that was not released by generated code before is still not
    // released by it.
    type->storage_type(types::StorageType(on_stack ? "CPU_Stack" : "CPU_Heap", size,
                                          types::AllocationType_Managed,
                                          type->storage_type().deallocation()));
    builder_.change_type(name, *type);
    // Comes last, since it removes the access node that pointer refers to.
    remove_folded(builder_, graph, library_node, pointer);
}

bool AllocationManagement::can_be_applied_deallocation(df::DataFlowGraph& graph,
                                                       df::LibraryNode& library_node) {
    if (library_node.code() != stdlib::LibraryNodeType_Free ||
        dynamic_cast<stdlib::FreeNode*>(&library_node) == nullptr) {
        return false;
    }
    StructuredVELK& function = builder_.subject();
    df::AccessNode* pointer = pointer_set_by(graph, library_node);
    if (pointer == nullptr || !is_pointer(function, pointer->data())) return false;
    if (graph.out_degree(*pointer) != 0 || graph.in_degree(*pointer) != 1) return false;
    if (!at_top_level(analysis_manager_, function, graph)) return false;
    // Incoming memlets are allowed here, unlike for an allocation, and remove_folded() clears them
    // away.
    if (!first_or_last_use(analysis_manager_, *pointer, false)) return false;
    return released_only_after(function, block_of(graph), pointer->data());
}

void AllocationManagement::apply_deallocation(df::DataFlowGraph& graph,
                                              df::LibraryNode& library_node) {
    df::AccessNode& pointer = *pointer_set_by(graph, library_node);
    const std::string name = pointer.data();

    const std::unique_ptr<types::IType> type = builder_.subject().type(name).clone();
    const types::StorageType& old = type->storage_type();
    // Size and allocation setting are carried over from the old storage type, so if p = malloc(8 *
    // n) was folded earlier, p ends with size 8 * n and both allocation and release managed.
    type->storage_type(types::StorageType("CPU_Heap", old.allocation_size(), old.allocation(),
                                          types::AllocationType_Managed));
    builder_.change_type(name, *type);
    remove_folded(builder_, graph, library_node, pointer);
}

}  // namespace passes
}  // namespace velk
