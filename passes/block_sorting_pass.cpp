/*
 * Reorders neighbouring blocks inside the sequences of a function by pairwise exchanges, recursing
 * into loops and branches. A run first records the pointer definitions of the whole function, then
 * sorts each sequence it visits in two phases, a climbing one like an insertion sort and then a
 * sinking one. Both phases put each exchange to the same test, which checks transitions, side
 * effects, direction, priority and, last, the footprints. The footprints are shared through a
 * member pointer that is set only while a run is active; a direct call to sort or a bubble method
 * works without it.
 */
#include "passes/block_sorting_pass.h"

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/calloc_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "passes/control_flow_walk.h"
#include "targets/offloading/data_offloading_node.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;

// What each block touches: the containers and symbols it names (those of its access nodes,
// subsets and library-node expressions), widened by every container a pointer among them may
// have been defined from, anywhere in the function (q = &buf[0], x = *q, *p = q). Two blocks
// whose footprints meet keep their order: [q = &buf[0]] [out = q[0]] [memset(buf)] must not
// let the memset climb above the read through q. Blocks only change places during a sort, so
// a footprint stays valid for the whole run.
class BlockFootprints {
public:
    // Only an edge between two access nodes can define one container from another here. For *p = q
    // the edge runs from q to p, so p is recorded as defined from q, and the widening in of()
    // later reaches whatever q points into.
    explicit BlockFootprints(StructuredVELK& function) {
        walk_breadth_first(function.root(), [&](scf::ControlFlowNode& node) {
            auto* block = dynamic_cast<scf::Block*>(&node);
            if (block == nullptr) return;
            for (const df::Memlet& memlet : block->dataflow().edges()) {
                const auto* src = dynamic_cast<const df::AccessNode*>(&memlet.src());
                const auto* dst = dynamic_cast<const df::AccessNode*>(&memlet.dst());
                if (src == nullptr || dst == nullptr) continue;
                switch (memlet.type()) {
                case df::MemletType::Reference:
                case df::MemletType::Dereference_Src:
                case df::MemletType::Dereference_Dst:
                    defined_from_[dst->data()].push_back(src->data());
                    break;
                case df::MemletType::Computational: break;
                }
            }
        });
    }

    bool meet(const scf::Block& a, const scf::Block& b) {
        // Both references stay valid although the second call may insert, since an unordered_map
        // keeps references to its elements through a rehash. A shared name counts even if both
        // blocks only read it.
        const std::set<std::string>& first = of(a);
        const std::set<std::string>& second = of(b);
        for (const std::string& name : first) {
            if (second.contains(name)) return true;
        }
        return false;
    }

private:
    const std::set<std::string>& of(const scf::Block& block) {
        auto [it, added] = footprints_.try_emplace(&block);
        if (!added) return it->second;
        std::set<std::string> names;
        const df::DataFlowGraph& graph = block.dataflow();
        // Kept out of the footprints, since two blocks that both mention the null pointer would
        // otherwise seem to share a container.
        static const std::string null_pointer = symbolic::__nullptr__()->get_name();
        for (const df::DataFlowNode& node : graph.nodes()) {
            if (dynamic_cast<const df::ConstantNode*>(&node) != nullptr) continue;
            if (const auto* access = dynamic_cast<const df::AccessNode*>(&node)) {
                if (access->data() != null_pointer) names.insert(access->data());
            } else if (const auto* library_node = dynamic_cast<const df::LibraryNode*>(&node)) {
                for (const symbolic::Symbol& symbol : library_node->symbols()) {
                    names.insert(symbol->get_name());
                }
            }
        }
        // A symbol used as an index counts too: a block reading a[i] meets a block that names i.
        for (const df::Memlet& memlet : graph.edges()) {
            for (const symbolic::Expression& index : memlet.subset()) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                    names.insert(symbol->get_name());
                }
            }
        }
        // Widen by everything the names may point into, each name walked once.
        std::vector<std::string> work(names.begin(), names.end());
        // A source is queued only when it is new to the set, so the walk ends even for a pointer
        // defined from itself, as in p = &p[1]. With q = &buf[0] and r = &q[4], a block naming r
        // ends up with r, q and buf.
        while (!work.empty()) {
            const std::string name = work.back();
            work.pop_back();
            auto sources = defined_from_.find(name);
            if (sources == defined_from_.end()) continue;
            for (const std::string& source : sources->second) {
                if (names.insert(source).second) work.push_back(source);
            }
        }
        it->second = std::move(names);
        return it->second;
    }

    std::unordered_map<std::string, std::vector<std::string>> defined_from_;
    std::unordered_map<const scf::Block*, std::set<std::string>> footprints_;
};

namespace {

template <class Range>
std::size_t count(const Range& range) {
    std::size_t n = 0;
    for (auto it = range.begin(); it != range.end(); ++it) ++n;
    return n;
}

df::LibraryNode* single_library_node(scf::Block& block) {
    auto nodes = block.dataflow().library_nodes();
    return nodes.size() == 1 ? *nodes.begin() : nullptr;
}

// The container at the far end of the node's first outgoing (incoming) memlet; "" without one.
std::string first_output_container(const df::DataFlowGraph& graph, const df::LibraryNode& node) {
    // The body returns at once, so only the first edge is looked at; a far end that is no access
    // node also gives "".
    for (const df::Memlet& memlet : graph.out_edges(node)) {
        const auto* access = dynamic_cast<const df::AccessNode*>(&memlet.dst());
        return access != nullptr ? access->data() : std::string();
    }
    return {};
}
std::string first_input_container(const df::DataFlowGraph& graph, const df::LibraryNode& node) {
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        const auto* access = dynamic_cast<const df::AccessNode*>(&memlet.src());
        return access != nullptr ? access->data() : std::string();
    }
    return {};
}

template <class... Kinds>
bool is_one_of(const df::LibraryNode* node) {
    return node != nullptr && ((dynamic_cast<const Kinds*>(node) != nullptr) || ...);
}

bool ends_sorting(const scf::ControlFlowNode& node) {
    return dynamic_cast<const scf::Return*>(&node) != nullptr ||
           dynamic_cast<const scf::Break*>(&node) != nullptr ||
           dynamic_cast<const scf::Continue*>(&node) != nullptr;
}

}  // namespace

BlockSortingPass::BlockSortingPass() = default;
BlockSortingPass::~BlockSortingPass() = default;

bool BlockSortingPass::run_pass(builder::StructuredVELKBuilder& builder,
                                analysis::AnalysisManager& analysis_manager) {
    // The object lives on this stack frame, so the member has to be cleared on the normal and the
    // throwing path alike; a pointer left behind would dangle in a later direct call to sort.
    BlockFootprints footprints(builder.subject());
    footprints_ = &footprints;
    bool changed = false;
    try {
        changed = sort(builder, analysis_manager, builder.subject().root());
    } catch (...) {
        footprints_ = nullptr;
        throw;
    }
    footprints_ = nullptr;
    return changed;
}

bool BlockSortingPass::is_reference_block(scf::Block& block) {
    const df::DataFlowGraph& graph = block.dataflow();
    if (count(graph.nodes()) != 2 || count(graph.edges()) != 1) return false;
    return (*graph.edges().begin()).type() != df::MemletType::Computational;
}

bool BlockSortingPass::is_libnode_block(scf::Block& block) {
    const df::LibraryNode* node = single_library_node(block);
    if (node == nullptr) return false;
    // A node with one input and two outputs needs exactly three edges; a further edge, such as one
    // of a tasklet beside it, disqualifies the block.
    return count(block.dataflow().edges()) == node->inputs().size() + node->outputs().size();
}

// Library nodes whose side effects do not turn their block into a barrier in may_pass. Priorities
// and footprints still decide whether such a block is actually passed.
bool BlockSortingPass::is_libnode_side_effect_white_listed(df::LibraryNode* library_node) {
    return is_one_of<stdlib::AllocaNode, stdlib::CallocNode, stdlib::FreeNode, stdlib::MallocNode,
                     stdlib::MemsetNode, offloading::DataOffloadingNode>(library_node);
}

// A free gives false here and true in can_be_bubbled_down, so it moves in one direction only; a
// malloc is the reverse. A block of plain computation moves in neither direction and can only be
// passed.
bool BlockSortingPass::can_be_bubbled_up(scf::Block& block) {
    if (is_reference_block(block)) return true;
    if (!is_libnode_block(block)) return false;
    df::LibraryNode* node = single_library_node(block);
    if (is_one_of<stdlib::AllocaNode, stdlib::CallocNode, stdlib::MallocNode, stdlib::MemsetNode>(
            node)) {
        return true;
    }
    const auto* offloading = dynamic_cast<const offloading::DataOffloadingNode*>(node);
    return offloading != nullptr && (offloading->is_h2d() || offloading->is_alloc());
}

bool BlockSortingPass::can_be_bubbled_down(scf::Block& block) {
    if (!is_libnode_block(block)) return false;
    df::LibraryNode* node = single_library_node(block);
    if (is_one_of<stdlib::FreeNode>(node)) return true;
    const auto* offloading = dynamic_cast<const offloading::DataOffloadingNode*>(node);
    return offloading != nullptr && (offloading->is_d2h() || offloading->is_free());
}

// Offloading nodes rank at 400, allocations and frees at 300, memsets at 200, reference blocks at
// 100 and the rest lowest. So a memset may climb above a reference block it shares nothing with,
// but not above a malloc. The key only breaks ties, by string comparison of container names.
std::pair<std::int32_t, std::string> BlockSortingPass::get_prio_and_order(scf::Block* block) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    if (is_libnode_block(*block)) {
        const df::DataFlowGraph& graph = block->dataflow();
        df::LibraryNode* node = single_library_node(*block);
        if (is_one_of<stdlib::AllocaNode, stdlib::CallocNode, stdlib::FreeNode,
                      stdlib::MallocNode>(node)) {
            return {300, first_output_container(graph, *node)};
        }
        if (is_one_of<stdlib::MemsetNode>(node)) return {200, first_output_container(graph, *node)};
        if (const auto* offloading = dynamic_cast<const offloading::DataOffloadingNode*>(node)) {
            if (offloading->is_h2d()) return {400, first_input_container(graph, *node)};
            if (offloading->is_alloc() || offloading->is_d2h() || offloading->is_free()) {
                return {400, first_output_container(graph, *node)};
            }
            // No priority here exceeds 400, and an empty key is never greater than another, so
            // with these values no block passes this one.
            return {400, {}};
        }
        return {lowest, {}};
    }
    // Two reference blocks never exchange places, because neither empty key is greater than the
    // other.
    if (is_reference_block(*block)) return {100, {}};
    return {lowest, {}};
}

bool BlockSortingPass::sort(builder::StructuredVELKBuilder& builder,
                            analysis::AnalysisManager& analysis_manager, scf::Sequence& sequence) {
    // The loop below reads child i before it compares i with the size, so an empty sequence has to
    // leave here.
    if (sequence.size() == 0) return false;
    bool changed = false;
    std::int64_t limit = static_cast<std::int64_t>(sequence.size()) - 1;
    for (std::int64_t i = 0;; ++i) {
        scf::ControlFlowNode& child = sequence.at(static_cast<std::size_t>(i)).first;
        // Children behind a return, break or continue are neither visited nor moved, nested
        // sequences there included.
        if (ends_sorting(child)) {
            limit = i;
            break;
        }
        // Only blocks change places, so loops and branches keep their index, and the climbing
        // below makes this visit neither skip one nor sort it twice.
        if (auto* nested = dynamic_cast<scf::Sequence*>(&child)) {
            changed |= sort(builder, analysis_manager, *nested);
        } else if (auto* while_loop = dynamic_cast<scf::While*>(&child)) {
            changed |= sort(builder, analysis_manager, while_loop->root());
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
            changed |= sort(builder, analysis_manager, loop->root());
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&child)) {
            for (std::size_t k = 0; k < if_else->size(); ++k) {
                changed |= sort(builder, analysis_manager, if_else->at(k).first);
            }
        }
        if (i == static_cast<std::int64_t>(sequence.size()) - 1) {
            limit = i;
            break;
        }
        // The child after i climbs as far as the rules allow.
        for (std::int64_t k = i; k >= 0; --k) {
            // A success leaves the climbing block at k, and the next round tests it against k - 1.
            // At the first refusal it stays, so it never jumps over a block it may not pass.
            if (!bubble_up(builder, analysis_manager, sequence, k)) break;
            changed = true;
        }
    }
    // The child before m sinks as far as the rules allow, never below limit.
    for (std::int64_t m = limit; m >= 1; --m) {
        // Going from the bottom up, the blocks below m - 1 have already settled. For [free(a), x,
        // y] with limit 2, where x and y are computations that do not touch a, x and y stay, then
        // k = 1 and k = 2 carry the free to the end.
        for (std::int64_t k = m; k <= limit; ++k) {
            if (!bubble_down(builder, analysis_manager, sequence, k)) break;
            changed = true;
        }
    }
    return changed;
}

bool BlockSortingPass::bubble_up(builder::StructuredVELKBuilder& builder,
                                 analysis::AnalysisManager&, scf::Sequence& sequence,
                                 std::int64_t i) {
    // The negative test has to come first: -1 cast to size_t plus 1 wraps to 0 and would pass the
    // size check.
    if (i < 0 || static_cast<std::size_t>(i) + 1 >= sequence.size()) return false;
    const auto index = static_cast<std::size_t>(i);
    if (!may_pass(builder, sequence, index + 1, index, true)) return false;
    builder.move_child(sequence, index + 1, sequence, index);
    return true;
}

bool BlockSortingPass::bubble_down(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager&, scf::Sequence& sequence,
                                   std::int64_t i) {
    if (i < 1 || static_cast<std::size_t>(i) >= sequence.size()) return false;
    const auto index = static_cast<std::size_t>(i);
    if (!may_pass(builder, sequence, index - 1, index, false)) return false;
    builder.move_child(sequence, index - 1, sequence, index);
    return true;
}

bool BlockSortingPass::may_pass(builder::StructuredVELKBuilder& builder, scf::Sequence& sequence,
                                std::size_t candidate, std::size_t neighbour, bool upwards) {
    auto [moving_node, moving_transition] = sequence.at(candidate);
    auto [passed_node, passed_transition] = sequence.at(neighbour);
    // With no assignments on either transition, no symbol changes its value between the two
    // blocks, whichever comes first.
    if (!moving_transition.empty() || !passed_transition.empty()) return false;
    auto* moving = dynamic_cast<scf::Block*>(&moving_node);
    auto* passed = dynamic_cast<scf::Block*>(&passed_node);
    if (moving == nullptr || passed == nullptr) return false;
    // Only the passed block is searched; the moving one is limited to known kinds by the direction
    // test below.
    for (df::LibraryNode* node : passed->dataflow().library_nodes()) {
        if (!is_libnode_side_effect_white_listed(node) && node->side_effect()) return false;
    }
    // The cheap rules first; the footprints only for blocks that would move.
    if (upwards ? !can_be_bubbled_up(*moving) : !can_be_bubbled_down(*moving)) return false;
    const auto [moving_priority, moving_key] = get_prio_and_order(moving);
    const auto [passed_priority, passed_key] = get_prio_and_order(passed);
    if (moving_priority < passed_priority) return false;
    // Equal keys stay in place. At equal priority the block with the smaller name is the one that
    // moves: malloc(a) climbs above malloc(b), and free(a) sinks below free(b).
    if (moving_priority == passed_priority && !(passed_key > moving_key)) return false;

    // Declared outside the branch so that footprints built for a direct call live until the final
    // test. Such a call walks the whole function again for each exchange that gets this far.
    std::unique_ptr<BlockFootprints> own;
    BlockFootprints* footprints = footprints_;
    if (footprints == nullptr) {
        own = std::make_unique<BlockFootprints>(builder.subject());
        footprints = own.get();
    }
    return !footprints->meet(*moving, *passed);
}

}  // namespace passes
}  // namespace velk
