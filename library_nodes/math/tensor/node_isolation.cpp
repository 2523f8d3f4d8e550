#include "library_nodes/math/tensor/node_isolation.h"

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

std::unordered_set<const df::DataFlowNode*> ancestors_of(const df::DataFlowGraph& graph,
                                                         const df::DataFlowNode& node) {
    std::unordered_set<const df::DataFlowNode*> found;
    std::vector<const df::DataFlowNode*> pending{&node};
    while (!pending.empty()) {
        const df::DataFlowNode* current = pending.back();
        pending.pop_back();
        for (const df::Memlet& memlet : graph.in_edges(*current)) {
            if (found.insert(&memlet.src()).second) pending.push_back(&memlet.src());
        }
    }
    return found;
}

// Where each node and memlet of the graph goes, in the graph's own order.
struct Placement {
    std::vector<df::DataFlowNode*> nodes;
    std::vector<unsigned> node_blocks; // a set of blocks per node
    std::vector<df::Memlet*> memlets;
    std::vector<unsigned> memlet_blocks; // exactly one block per memlet
    unsigned used = 0;                   // the blocks anything goes to

    bool isolated() const { return used == own; }
};

// Nothing when node cannot be isolated.
std::optional<Placement> place(df::DataFlowGraph& graph, const df::LibraryNode& node) {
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

    const auto ancestors = ancestors_of(graph, node);
    const auto code_block = [&](const df::DataFlowNode& code) {
        if (&code == &node) return own;
        return ancestors.contains(&code) ? before : after;
    };

    Placement placement;
    std::unordered_map<const df::DataFlowNode*, std::size_t> position;
    for (df::DataFlowNode& member : graph.nodes()) {
        position.emplace(&member, placement.node_blocks.size());
        placement.node_blocks.push_back(is_access(member) ? 0u : code_block(member));
    }
    for (df::Memlet& memlet : graph.edges()) {
        const df::DataFlowNode& src = memlet.src();
        const df::DataFlowNode& dst = memlet.dst();
        unsigned block;
        if (!is_access(src) && !is_access(dst)) {
            block = code_block(dst);
            if (code_block(src) != block) return std::nullopt;
        } else if (!is_access(dst)) {
            block = code_block(dst);
        } else if (!is_access(src)) {
            block = code_block(src);
        } else {
            // A copy or view between containers runs with what it feeds.
            block = ancestors.contains(&dst) ? before : after;
        }
        placement.memlet_blocks.push_back(block);
        placement.node_blocks[position.at(&src)] |= block;
        placement.node_blocks[position.at(&dst)] |= block;
    }
    for (unsigned& blocks : placement.node_blocks) {
        if (blocks == 0) blocks = after; // an access node on its own
        placement.used |= blocks;
    }
    return placement;
}

// Reduces a graph laid out like the placement's (the graph itself or a fresh copy of it) to
// what goes to one block.
void keep_only(builder::StructuredVELKBuilder& builder, scf::Block& block,
               const Placement& placement, unsigned kept) {
    df::DataFlowGraph& graph = block.dataflow();
    std::vector<df::DataFlowNode*> nodes;
    for (df::DataFlowNode& member : graph.nodes()) nodes.push_back(&member);
    std::vector<df::Memlet*> memlets;
    for (df::Memlet& memlet : graph.edges()) memlets.push_back(&memlet);
    for (std::size_t i = 0; i < memlets.size(); ++i) {
        if (placement.memlet_blocks[i] != kept) builder.remove_memlet(block, *memlets[i]);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if ((placement.node_blocks[i] & kept) == 0) builder.remove_node(block, *nodes[i]);
    }
}

} // namespace

bool isolate_node(builder::StructuredVELKBuilder& builder, df::LibraryNode& node) {
    auto* block = dynamic_cast<scf::Block*>(node.get_parent().get_parent());
    if (block == nullptr) return false;
    df::DataFlowGraph& graph = node.get_parent();
    const std::optional<Placement> placement = place(graph, node);
    if (!placement) return false;
    if (placement->isolated()) return true;

    scf::Sequence& parent = builder.parent(*block);
    const DebugInfo debug_info = block->debug_info();
    // Copies are made before anything is removed, so each lays out like the placement.
    if (placement->used & before) {
        keep_only(builder, builder.add_block_before(parent, *block, graph, {}, debug_info),
                  *placement, before);
    }
    if (placement->used & after) {
        const auto transition = [&]() -> scf::Transition& {
            return parent.at(static_cast<std::size_t>(parent.index(*block))).second;
        };
        const scf::Assignments assignments = transition().assignments();
        keep_only(builder, builder.add_block_after(parent, *block, graph, assignments, debug_info),
                  *placement, after);
        transition().assignments().clear();
    }
    keep_only(builder, *block, *placement, own);
    return true;
}

} // namespace velk::math::tensor::expansion
