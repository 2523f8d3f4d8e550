#include "library_nodes/math/tensor/node_isolation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"

namespace velk::math::tensor::expansion {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// The three blocks, as bits: node's ancestors, node itself, everything else.
constexpr unsigned before = 1;
constexpr unsigned own = 2;
constexpr unsigned after = 4;

bool is_access(const df::DataFlowNode& node) {
    return dynamic_cast<const df::AccessNode*>(&node) != nullptr;
}

std::unordered_set<df::DataFlowNode*> ancestors_of(df::DataFlowGraph& graph,
                                                   df::DataFlowNode& node) {
    std::unordered_set<df::DataFlowNode*> found;
    std::vector<df::DataFlowNode*> pending{&node};
    while (!pending.empty()) {
        df::DataFlowNode* current = pending.back();
        pending.pop_back();
        for (df::Memlet& memlet : graph.in_edges(*current)) {
            if (found.insert(&memlet.src()).second) pending.push_back(&memlet.src());
        }
    }
    return found;
}

// Where the elements of node's block go. Code nodes go to their own block (node, an ancestor
// of node, or any other to the block after), a memlet with the code node at one of its ends,
// a copy between containers with what it feeds; an access node goes wherever its memlets go.
// Only node's ancestors, node and their memlets are looked at: the rest goes after, so the
// cost is what lies before node, not the block.
struct Placement {
    df::LibraryNode* node = nullptr;
    std::unordered_set<df::DataFlowNode*> ancestors;
    std::vector<df::Memlet*> before_memlets;
    std::vector<df::Memlet*> own_memlets;
    // The blocks of each end of those memlets, and how many of its memlets are among them.
    std::unordered_map<df::DataFlowNode*, std::pair<unsigned, std::size_t>> touched;
    unsigned used = 0; // the blocks anything goes to

    unsigned blocks_of(const df::DataFlowNode& member) const {
        // The key is only looked up.
        const auto found = touched.find(const_cast<df::DataFlowNode*>(&member));
        return found == touched.end() ? after : found->second.first;
    }

    unsigned block_of(df::Memlet& memlet) const {
        if (&memlet.src() == node || &memlet.dst() == node) return own;
        if (ancestors.contains(&memlet.dst())) return before;
        if (!is_access(memlet.src()) && ancestors.contains(&memlet.src())) return before;
        return after;
    }
};

// Nothing when node cannot be isolated.
std::optional<Placement> place(df::DataFlowGraph& graph, df::LibraryNode& node) {
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        if (!is_access(memlet.src())) return std::nullopt;
    }
    for (const df::Memlet& memlet : graph.out_edges(node)) {
        const df::DataFlowNode& result = memlet.dst();
        if (!is_access(result) || dynamic_cast<const df::ConstantNode*>(&result) != nullptr) {
            return std::nullopt;
        }
        for (const df::Memlet& write : graph.in_edges(result)) {
            if (&write.src() != &node) return std::nullopt;
        }
    }

    Placement placement;
    placement.node = &node;
    placement.ancestors = ancestors_of(graph, node);
    const auto note = [&](df::Memlet& memlet, unsigned block) {
        (block == own ? placement.own_memlets : placement.before_memlets).push_back(&memlet);
        for (df::DataFlowNode* end : {&memlet.src(), &memlet.dst()}) {
            auto& [blocks, count] = placement.touched[end];
            blocks |= block;
            ++count;
        }
    };
    for (df::DataFlowNode* member : placement.ancestors) {
        for (df::Memlet& memlet : graph.in_edges(*member)) note(memlet, before);
        if (is_access(*member)) continue;
        for (df::Memlet& memlet : graph.out_edges(*member)) {
            if (placement.ancestors.contains(&memlet.dst())) continue; // noted at its end
            // Two code nodes joined by a memlet must land in one block.
            if (!is_access(memlet.dst())) return std::nullopt;
            note(memlet, before);
        }
    }
    for (df::Memlet& memlet : graph.in_edges(node)) note(memlet, own);
    for (df::Memlet& memlet : graph.out_edges(node)) note(memlet, own);
    placement.touched[&node].first |= own;
    for (auto& [member, blocks] : placement.touched) {
        if (graph.in_degree(*member) + graph.out_degree(*member) > blocks.second) {
            blocks.first |= after;
        }
        placement.used |= blocks.first;
    }
    // Memlets or nodes not looked at: the code after node, or access nodes on their own.
    const std::size_t noted = placement.before_memlets.size() + placement.own_memlets.size();
    if (graph.memlet_count() > noted || graph.node_count() > placement.touched.size()) {
        placement.used |= after;
    }
    return placement;
}

// The nodes and memlets that go to one block.
struct Part {
    std::vector<df::DataFlowNode*> nodes;
    std::vector<df::Memlet*> memlets;
};

Part part_of(df::DataFlowGraph& graph, const Placement& placement, unsigned block) {
    Part part;
    if (block == after) {
        for (df::DataFlowNode& member : graph.nodes()) {
            if (placement.blocks_of(member) & after) part.nodes.push_back(&member);
        }
        for (df::Memlet& memlet : graph.edges()) {
            if (placement.block_of(memlet) == after) part.memlets.push_back(&memlet);
        }
        return part;
    }
    for (const auto& [member, blocks] : placement.touched) {
        if (blocks.first & block) part.nodes.push_back(member);
    }
    part.memlets = block == own ? placement.own_memlets : placement.before_memlets;
    return part;
}

} // namespace

bool isolate_node(builder::StructuredVELKBuilder& builder, df::LibraryNode& node) {
    auto* block = dynamic_cast<scf::Block*>(node.get_parent().get_parent());
    if (block == nullptr) return false;
    df::DataFlowGraph& graph = node.get_parent();
    const std::optional<Placement> placement = place(graph, node);
    if (!placement) return false;
    if (placement->used == own) return true;

    // The largest part stays in the block and the others move out, so that isolating each
    // node of a long block in turn costs what moves, not the block each time.
    const std::size_t before_size = placement->before_memlets.size();
    const std::size_t own_size = placement->own_memlets.size();
    const std::size_t after_size = graph.memlet_count() - before_size - own_size;
    unsigned kept = own;
    if (after_size > std::max(before_size, own_size)) {
        kept = after;
    } else if (before_size > own_size) {
        kept = before;
    }

    scf::Sequence& parent = builder.parent(*block);
    const DebugInfo debug_info = block->debug_info();
    // New blocks in the order before, own, after around the kept one; the transition's
    // assignments go with the last block.
    std::array<scf::Block*, 3> blocks{};
    const auto index = [](unsigned part) { return part == before ? 0 : part == own ? 1 : 2; };
    blocks[index(kept)] = block;
    scf::Block* previous = block;
    const scf::Assignments none;
    for (unsigned part : {own, after}) {
        if (part == kept || index(part) < index(kept) || !(placement->used & part)) continue;
        blocks[index(part)] = &builder.add_block_after(parent, *previous, none, debug_info);
        previous = blocks[index(part)];
    }
    scf::Block* next = block;
    for (unsigned part : {own, before}) {
        if (part == kept || index(part) > index(kept) || !(placement->used & part)) continue;
        blocks[index(part)] = &builder.add_block_before(parent, *next, none, debug_info);
        next = blocks[index(part)];
    }
    if (previous != block) {
        const auto transition = [&](scf::Block& member) -> scf::Transition& {
            return parent.at(static_cast<std::size_t>(parent.index(member))).second;
        };
        transition(*previous).assignments() = transition(*block).assignments();
        transition(*block).assignments().clear();
    }

    unsigned remaining = placement->used;
    for (unsigned part : {before, own, after}) {
        if (part == kept || !(placement->used & part)) continue;
        Part moving = part_of(graph, *placement, part);
        // A node that other parts still use stays for them and this part gets a copy.
        const unsigned others = remaining & ~part;
        builder.move_dataflow(*block, *blocks[index(part)], std::move(moving.nodes),
                              std::move(moving.memlets), [&](const df::DataFlowNode& member) {
                                  return (placement->blocks_of(member) & others) != 0;
                              });
        remaining = others;
    }
    return true;
}

} // namespace velk::math::tensor::expansion
