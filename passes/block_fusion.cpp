#include "passes/block_fusion.h"

#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;

struct BlockFusion::Summary {
    // A weakly connected piece of the graph that holds access nodes of one container: how many
    // of those have no memlet out (the last in their piece) and how many have none in.
    struct Piece {
        std::size_t slot;
        std::size_t sinks = 0;
        std::size_t sources = 0;
    };
    // Access nodes of one container without memlets in, and with.
    struct Accesses {
        std::vector<df::AccessNode*> sources, writes;
    };

    df::DataFlowGraph* graph = nullptr;
    bool side_effect = false;
    bool computational = true;
    // Symbol containers written, and symbols read by indices and library nodes.
    std::unordered_set<std::string> written_symbols, used_symbols;
    std::unordered_set<std::string> aliased_accessed, aliased_written;
    // The last access node of every container (of every literal, for constants) in the order
    // the graph runs.
    std::unordered_map<std::string, df::AccessNode*> last;
    // Pieces as a union-find over slots; constants aside, by container.
    std::unordered_map<const df::DataFlowNode*, std::size_t> slot;
    std::vector<std::size_t> parent;
    std::unordered_map<std::string, std::vector<Piece>> pieces;
    // The access nodes of every container, constants aside.
    std::unordered_map<std::string, std::vector<df::AccessNode*>> nodes;
    // Only for a graph about to be fused into another; not kept up to date while it grows.
    std::unordered_map<std::string, Accesses> accesses;

    std::size_t find(std::size_t s) {
        while (parent[s] != s) {
            parent[s] = parent[parent[s]];
            s = parent[s];
        }
        return s;
    }
    void unite(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    std::size_t new_slot() {
        parent.push_back(parent.size());
        return parent.size() - 1;
    }
    // The pieces of a container, each once under its current root.
    std::vector<Piece>& pieces_of(const std::string& name) {
        std::vector<Piece>& list = pieces[name];
        std::vector<Piece> merged;
        std::unordered_map<std::size_t, std::size_t> position;
        for (const Piece& piece : list) {
            const std::size_t root = find(piece.slot);
            auto [it, added] = position.try_emplace(root, merged.size());
            if (added) {
                merged.push_back({root, piece.sinks, piece.sources});
            } else {
                merged[it->second].sinks += piece.sinks;
                merged[it->second].sources += piece.sources;
            }
        }
        list = std::move(merged);
        return list;
    }
};

BlockFusion::BlockFusion(builder::StructuredVELKBuilder& builder,
                         analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {
    const StructuredVELK& function = builder.subject();
    auto& users = analysis_manager.get<analysis::Users>();
    for (const analysis::User* user : users.views()) aliased_.insert(user->container());
    for (const analysis::User* user : users.moves()) {
        const std::string& name = user->container();
        if (function.exists(name) && function.type(name).type_id() == types::TypeID::Pointer) {
            aliased_.insert(name);
        }
    }
}

BlockFusion::~BlockFusion() = default;

std::unique_ptr<BlockFusion::Summary> BlockFusion::summarize(df::DataFlowGraph& graph) const {
    const StructuredVELK& function = builder_.subject();
    auto summary = std::make_unique<Summary>();
    Summary& s = *summary;
    s.graph = &graph;
    auto [count, component] = graph.weakly_connected_components();
    s.parent.resize(count);
    std::iota(s.parent.begin(), s.parent.end(), 0);
    // Position of each (container, component) among the container's pieces.
    std::unordered_map<std::string, std::unordered_map<std::size_t, std::size_t>> position;
    for (df::DataFlowNode& node : graph.nodes()) {
        const std::size_t piece = component.at(&node);
        s.slot.emplace(&node, piece);
        if (auto* library_node = dynamic_cast<df::LibraryNode*>(&node)) {
            s.side_effect = s.side_effect || library_node->side_effect();
            for (const symbolic::Symbol& symbol : library_node->symbols()) {
                s.used_symbols.insert(symbol->get_name());
            }
            continue;
        }
        auto* access = dynamic_cast<df::AccessNode*>(&node);
        if (access == nullptr || dynamic_cast<df::ConstantNode*>(access) != nullptr) continue;
        const std::string& name = access->data();
        const bool written = graph.in_degree(node) > 0;
        if (written && function.type(name).is_symbol()) s.written_symbols.insert(name);
        s.nodes[name].push_back(access);
        Summary::Accesses& accesses = s.accesses[name];
        (written ? accesses.writes : accesses.sources).push_back(access);
        auto [it, added] = position[name].try_emplace(piece, s.pieces[name].size());
        if (added) s.pieces[name].push_back({piece});
        Summary::Piece& entry = s.pieces[name][it->second];
        if (graph.out_degree(node) == 0) ++entry.sinks;
        if (!written) ++entry.sources;
        if (aliased_.contains(name)) {
            s.aliased_accessed.insert(name);
            if (written) s.aliased_written.insert(name);
        }
    }
    for (const df::Memlet& memlet : graph.edges()) {
        if (memlet.type() != df::MemletType::Computational) s.computational = false;
        for (const symbolic::Expression& index : memlet.subset()) {
            for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                s.used_symbols.insert(symbol->get_name());
            }
        }
    }
    for (const auto& [name, node] : graph.post_dominators()) s.last.emplace(name, node);
    return summary;
}

namespace {

bool meets(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    for (const std::string& name : small) {
        if (large.contains(name)) return true;
    }
    return false;
}

// Whether every node of targets lies on a path from one of starts.
bool reaches_all(const df::DataFlowGraph& graph, const std::vector<const df::DataFlowNode*>& starts,
                 const std::vector<df::AccessNode*>& targets) {
    std::unordered_set<const df::DataFlowNode*> seen(starts.begin(), starts.end());
    std::vector<const df::DataFlowNode*> stack(starts.begin(), starts.end());
    while (!stack.empty()) {
        const df::DataFlowNode* node = stack.back();
        stack.pop_back();
        for (const df::Memlet& memlet : graph.out_edges(*node)) {
            if (seen.insert(&memlet.dst()).second) stack.push_back(&memlet.dst());
        }
    }
    for (const df::AccessNode* target : targets) {
        if (!seen.contains(target)) return false;
    }
    return true;
}

// Whether each node of nodes lies on a path to one of targets (or is one), walking back from
// the targets until every node is found.
bool all_lead_to(const df::DataFlowGraph& graph,
                 const std::unordered_set<const df::DataFlowNode*>& nodes,
                 const std::vector<const df::DataFlowNode*>& targets) {
    std::size_t missing = nodes.size();
    std::unordered_set<const df::DataFlowNode*> seen;
    std::vector<const df::DataFlowNode*> stack;
    for (const df::DataFlowNode* target : targets) {
        if (seen.insert(target).second) stack.push_back(target);
    }
    while (!stack.empty() && missing > 0) {
        const df::DataFlowNode* node = stack.back();
        stack.pop_back();
        if (nodes.contains(node)) --missing;
        for (const df::Memlet& memlet : graph.in_edges(*node)) {
            if (seen.insert(&memlet.src()).second) stack.push_back(&memlet.src());
        }
    }
    return missing == 0;
}

}  // namespace

bool BlockFusion::fusable(Summary& first, const Assignments& first_assignments,
                          Summary& second) const {
    if (first.side_effect || second.side_effect) return false;
    // An index or a library node must see the same symbol values after fusion.
    if (meets(first.used_symbols, second.written_symbols)) return false;
    if (meets(second.used_symbols, first.written_symbols)) return false;
    if (!first_assignments.empty()) return false;
    if (!first.computational || !second.computational) return false;

    // Pieces of the two graphs that share a container must meet where the first piece ends
    // and the second begins, on some container.
    struct PairHash {
        std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
            return std::hash<std::size_t>()(p.first * 1000003u ^ p.second);
        }
    };
    std::unordered_map<std::pair<std::size_t, std::size_t>, bool, PairHash> joined;
    for (const auto& [name, second_pieces] : second.pieces) {
        if (!first.pieces.contains(name)) continue;
        for (const Summary::Piece& p1 : first.pieces_of(name)) {
            for (const Summary::Piece& p2 : second_pieces) {
                bool& good = joined[{p1.slot, p2.slot}];
                good = good || (p1.sinks > 0 && p2.sources > 0);
            }
        }
    }
    for (const auto& [pair, good] : joined) {
        if (!good) return false;
    }

    // A write of a container the first graph uses must wait for all of the first graph's
    // accesses of it. Those end with its last access: that node if the first graph writes it,
    // and the tasklets reading it (or, for a container the first graph only reads, all its
    // readers). Each of them must lead, through a node the second graph's sources are merged
    // into, to every write of the container in the second graph.
    std::unordered_map<const df::AccessNode*, std::vector<const df::DataFlowNode*>> merged_from;
    for (const auto& [name, accesses] : second.accesses) {
        auto it = first.last.find(name);
        if (it == first.last.end()) continue;
        for (const df::AccessNode* node : accesses.sources) merged_from[it->second].push_back(node);
    }
    for (const auto& [name, accesses] : second.accesses) {
        if (accesses.writes.empty()) continue;
        auto it = first.last.find(name);
        if (it == first.last.end()) continue;
        df::AccessNode& last = *it->second;
        const df::DataFlowGraph& graph = *first.graph;
        std::unordered_set<const df::DataFlowNode*> before;
        auto add_readers = [&](const df::AccessNode& node) {
            for (const df::Memlet& memlet : graph.out_edges(node)) before.insert(&memlet.dst());
        };
        if (graph.in_degree(last) > 0) {
            before.insert(&last);
            add_readers(last);
        } else {
            for (const df::AccessNode* node : first.nodes[name]) {
                if (graph.in_degree(*node) > 0) before.insert(node);
                add_readers(*node);
            }
        }
        std::vector<const df::DataFlowNode*> targets;
        for (const auto& [target, sources] : merged_from) {
            if (reaches_all(*second.graph, sources, accesses.writes)) targets.push_back(target);
        }
        if (!all_lead_to(graph, before, targets)) return false;
    }

    // Containers a pointer may reach are told apart by name only when neither side writes.
    for (const std::string& name : second.aliased_accessed) {
        const std::size_t same_read = first.aliased_accessed.contains(name) ? 1 : 0;
        const std::size_t same_written = first.aliased_written.contains(name) ? 1 : 0;
        if (second.aliased_written.contains(name) && first.aliased_accessed.size() > same_read) {
            return false;
        }
        if (first.aliased_written.size() > same_written) return false;
    }
    return true;
}

void BlockFusion::fuse(Summary& first, scf::Block& first_block, Assignments& first_assignments,
                       Summary& second, scf::Block& second_block,
                       const Assignments& second_assignments) {
    for (const auto& [symbol, value] : second_assignments) {
        first_assignments.insert_or_assign(symbol, value);
    }
    df::DataFlowGraph& target = first_block.dataflow();
    df::DataFlowGraph& source = second_block.dataflow();

    // Sources of the second graph read what the first graph's last access of their container
    // holds.
    std::unordered_map<const df::DataFlowNode*, df::DataFlowNode*> copy_of;
    // Each node merged into, once, with whether it was a sink.
    std::vector<std::pair<df::AccessNode*, bool>> merged;
    std::unordered_set<const df::AccessNode*> merged_into;
    for (df::DataFlowNode* node : source.sources()) {
        auto* access = dynamic_cast<df::AccessNode*>(node);
        if (access == nullptr) continue;
        auto it = first.last.find(access->data());
        if (it == first.last.end()) continue;
        copy_of.emplace(node, it->second);
        if (merged_into.insert(it->second).second) {
            merged.emplace_back(it->second, target.out_degree(*it->second) == 0);
        }
    }
    std::vector<std::pair<df::DataFlowNode*, df::DataFlowNode*>> copies;
    for (df::DataFlowNode& node : source.nodes()) {
        if (copy_of.contains(&node)) continue;
        df::DataFlowNode& copy = target.add_node([&](graph::Vertex vertex) {
            return node.clone(builder_.new_element_id(), vertex, target);
        });
        copy_of.emplace(&node, &copy);
        copies.emplace_back(&node, &copy);
    }
    for (df::Memlet& memlet : source.edges()) {
        builder_.add_memlet(first_block, *copy_of.at(&memlet.src()), memlet.src_conn(),
                            *copy_of.at(&memlet.dst()), memlet.dst_conn(), memlet.subset(),
                            memlet.base_type(), memlet.debug_info());
    }

    // The summary of the grown graph.
    first.side_effect = first.side_effect || second.side_effect;
    first.written_symbols.insert(second.written_symbols.begin(), second.written_symbols.end());
    first.used_symbols.insert(second.used_symbols.begin(), second.used_symbols.end());
    first.aliased_accessed.insert(second.aliased_accessed.begin(), second.aliased_accessed.end());
    first.aliased_written.insert(second.aliased_written.begin(), second.aliased_written.end());
    for (const auto& [node, copy] : copies) first.slot.emplace(copy, first.new_slot());
    for (const df::Memlet& memlet : source.edges()) {
        first.unite(first.slot.at(copy_of.at(&memlet.src())),
                    first.slot.at(copy_of.at(&memlet.dst())));
    }
    for (const auto& [node, copy] : copies) {
        auto* access = dynamic_cast<df::AccessNode*>(copy);
        if (access == nullptr || dynamic_cast<df::ConstantNode*>(access) != nullptr) continue;
        first.nodes[access->data()].push_back(access);
        first.pieces[access->data()].push_back(
            {first.slot.at(copy), target.out_degree(*copy) == 0 ? 1u : 0u,
             target.in_degree(*copy) == 0 ? 1u : 0u});
    }
    for (const auto& [node, was_sink] : merged) {
        if (!was_sink || target.out_degree(*node) == 0) continue;
        if (dynamic_cast<df::ConstantNode*>(node) != nullptr) continue;
        const std::size_t root = first.find(first.slot.at(node));
        for (Summary::Piece& piece : first.pieces_of(node->data())) {
            if (piece.slot == root && piece.sinks > 0) {
                --piece.sinks;
                break;
            }
        }
    }
    for (const auto& [name, node] : second.last) {
        first.last[name] = static_cast<df::AccessNode*>(copy_of.at(node));
    }
}

bool BlockFusion::can_be_applied(df::DataFlowGraph& first, Assignments& first_assignments,
                                 df::DataFlowGraph& second, Assignments&) {
    auto first_summary = summarize(first);
    auto second_summary = summarize(second);
    return fusable(*first_summary, first_assignments, *second_summary);
}

void BlockFusion::apply(scf::Block& first, Assignments& first_assignments, scf::Block& second,
                        Assignments& second_assignments) {
    auto first_summary = summarize(first.dataflow());
    auto second_summary = summarize(second.dataflow());
    fuse(*first_summary, first, first_assignments, *second_summary, second, second_assignments);
}

bool BlockFusion::accept(scf::Sequence& sequence) {
    bool changed = false;
    // Child i while it is a block, and the summary of it grown by the blocks fused into it so
    // far. Those blocks stay in place until the run ends and then go in one step: removing
    // them one by one would move the rest of the sequence for every fusion.
    std::unique_ptr<Summary> left;
    std::size_t i = 0;
    std::size_t fused = 0;
    while (i + fused + 1 < sequence.size()) {
        auto [first, first_transition] = sequence.at(i);
        auto [second, second_transition] = sequence.at(i + fused + 1);
        auto* first_block = dynamic_cast<scf::Block*>(&first);
        auto* second_block = dynamic_cast<scf::Block*>(&second);
        if (first_block != nullptr && second_block != nullptr) {
            if (!left) left = summarize(first_block->dataflow());
            std::unique_ptr<Summary> right = summarize(second_block->dataflow());
            if (fusable(*left, first_transition.assignments(), *right)) {
                fuse(*left, *first_block, first_transition.assignments(), *right, *second_block,
                     second_transition.assignments());
                ++fused;
                changed = true;
                continue;
            }
            left = std::move(right);
        } else {
            left.reset();
        }
        builder_.remove_children(sequence, i + 1, fused);
        fused = 0;
        ++i;
    }
    builder_.remove_children(sequence, i + 1, fused);
    return changed;
}

}  // namespace passes
}  // namespace velk
