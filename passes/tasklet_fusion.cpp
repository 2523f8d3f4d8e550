/*
 * Shortens chains of copies in a block's dataflow graph by rewiring its memlets, in two sweeps
 * over the access nodes. The forward sweep lets the readers of a copied scalar read the copy's
 * source; the backward sweep, over what is left, lets a producer write the copy's target. Both
 * match on edge counts and equal primitive types, then ask container_allowed_accesses whether
 * another element uses the scalar, since it would lose its value with the node. New memlets are
 * built from the old ones, so they are added before those are removed.
 */
#include "passes/tasklet_fusion.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::Use;

namespace {

// The scalar kind of a type, or nothing for any other type.
const types::IType* as_scalar(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar ? &type : nullptr;
}

// Looks at the operation only; both callers also require one input and one output before they drop
// the tasklet.
bool is_copy(const df::DataFlowNode& node) {
    const auto* tasklet = dynamic_cast<const df::Tasklet*>(&node);
    return tasklet != nullptr && tasklet->code() == df::assign;
}

// For {a, b, c} the result is merge(a, merge(b, c)). The last element starts the fold as it is, so
// no empty DebugInfo enters a merge.
DebugInfo merged(std::initializer_list<const Element*> elements) {
    // The first element prevails: fold from the back.
    DebugInfo result;
    bool first = true;
    for (auto it = std::rbegin(elements); it != std::rend(elements); ++it) {
        result = first ? (*it)->debug_info() : DebugInfo::merge((*it)->debug_info(), result);
        first = false;
    }
    return result;
}

}  // namespace

TaskletFusion::TaskletFusion(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager),
      users_(analysis_manager.get<analysis::Users>()) {}

bool TaskletFusion::container_allowed_accesses(const std::string& container,
                                               const Element* element) {
    auto [it, added] = sole_user_.try_emplace(container, nullptr);
    if (added) {
        const Element* sole = nullptr;
        bool shared = false;
        for (const analysis::User* user : users_.uses(container)) {
            if (user->use() == Use::VIEW) shared = true;
            if (user->use() != Use::READ && user->use() != Use::WRITE) continue;
            // Several uses by one element are fine: a node that a copy writes and a tasklet reads
            // is still one element. A second element makes the container shared.
            if (sole != nullptr && sole != user->element()) shared = true;
            sole = user->element();
        }
        // A container nothing reads or writes is no one's: no element may claim it.
        it->second = shared ? nullptr : sole;
    }
    return it->second != nullptr && it->second == element;
}

bool TaskletFusion::accept(scf::Block& block) {
    df::DataFlowGraph& graph = block.dataflow();
    const StructuredVELK& function = builder_.subject();
    bool changed = false;

    // Access nodes written in the block, by container; kept up to date as copies go.
    std::unordered_map<std::string, std::size_t> written;
    for (const df::AccessNode* node : graph.data_nodes()) {
        if (graph.in_degree(*node) > 0) ++written[node->data()];
    }
    auto written_count = [&](const std::string& name) {
        auto it = written.find(name);
        return it == written.end() ? std::size_t{0} : it->second;
    };
    std::unordered_set<const df::DataFlowNode*> removed;
    auto erase = [&](df::DataFlowNode& node) {
        removed.insert(&node);
        builder_.remove_node(block, node);
    };

    // Forward: A -> T(copy) -> N -> readers becomes A -> readers.
    std::vector<df::AccessNode*> nodes;
    for (df::AccessNode* node : graph.data_nodes()) nodes.push_back(node);
    // Chains collapse in either order. If the sources stay unchanged, A -> T1 -> N1 -> T2 -> N2 ->
    // R becomes A -> T2 -> N2 -> R at N1, then A -> R at N2.
    for (df::AccessNode* n : nodes) {
        // An earlier turn may have erased this node as a leftover read of its source; the set
        // compares the pointer without following it.
        if (removed.contains(n)) continue;
        if (graph.in_degree(*n) != 1 || graph.out_degree(*n) == 0) continue;
        df::Memlet& m_in = *graph.in_edges(*n).begin();
        const types::IType* kind = as_scalar(m_in.base_type());
        if (kind == nullptr) continue;
        df::DataFlowNode& t = m_in.src();
        // The copy goes: it must have no other input and write nothing else.
        if (!is_copy(t) || graph.in_degree(t) != 1 || graph.out_degree(t) != 1) continue;
        df::Memlet& m_a = *graph.in_edges(t).begin();
        std::vector<df::Memlet*> reads;
        std::vector<df::Tasklet*> readers;
        bool all_tasklets = true;
        for (df::Memlet& m : graph.out_edges(*n)) {
            const types::IType* read_kind = as_scalar(m.base_type());
            auto* reader = dynamic_cast<df::Tasklet*>(&m.dst());
            if (read_kind == nullptr || read_kind->primitive_type() != kind->primitive_type() ||
                reader == nullptr) {
                all_tasklets = false;
                break;
            }
            reads.push_back(&m);
            // A tasklet that reads N through two connectors gives two reads but one reader, so it
            // can still count as the lone one below.
            if (std::find(readers.begin(), readers.end(), reader) == readers.end()) {
                readers.push_back(reader);
            }
        }
        if (!all_tasklets) continue;
        // An assignment may also convert: with a 64-bit source and a 32-bit scalar, readers moved
        // to the source would get the value before narrowing.
        const types::IType* source_kind = as_scalar(m_a.result_type(function));
        if (source_kind == nullptr || source_kind->primitive_type() != kind->primitive_type()) {
            continue;
        }
        if (!container_allowed_accesses(n->data(), n)) continue;

        auto& a = dynamic_cast<df::AccessNode&>(m_a.src());
        const bool constant = dynamic_cast<df::ConstantNode*>(&a) != nullptr;
        const std::string source = a.data();
        if (!constant) {
            // The readers will read the source when they run, not when the copy ran: nothing in
            // between may change it or its index. Only A's own producer (which runs before the
            // copy) and a lone reader that reads before it writes may write those names.
            df::Tasklet* lone = readers.size() == 1 ? readers.front() : nullptr;
            // Counts the writes of name that do no harm and refuses when the block has more. In x
            // -> copy -> N -> add -> x, x is written once and the lone add accounts for it: 1 <=
            // 1. One more node writing x gives 2 <= 1, and the copy stays. With two readers
            // neither gets this allowance, as one could write x before the other reads it.
            auto unchanged = [&](const std::string& name) {
                std::size_t allowed = 0;
                if (name == source && graph.in_degree(a) > 0) ++allowed;
                if (lone != nullptr) {
                    for (const df::Memlet& out : graph.out_edges(*lone)) {
                        const auto& target = static_cast<const df::AccessNode&>(out.dst());
                        if (target.data() == name) ++allowed;
                    }
                }
                return written_count(name) <= allowed;
            };
            bool stable = unchanged(source);
            // A source a[i] depends on i too, so a write to i counts against the fusion like a
            // write to a.
            for (const symbolic::Expression& index : m_a.subset()) {
                for (const symbolic::Symbol& symbol : symbolic::atoms(index)) {
                    stable = stable && unchanged(symbol->get_name());
                }
            }
            if (!stable) continue;
        }

        for (df::Memlet* m : reads) {
            auto& reader = static_cast<df::Tasklet&>(m->dst());
            // The reader's other reads of the source move onto A, so it reads the source
            // through one node; only where both nodes are plain reads of an unwritten source.
            std::vector<df::Memlet*> others;
            // Without a write in the block, all nodes of the source stand for the same contents
            // and can be merged; with one, two nodes may stand for the contents before and after
            // it.
            if (!constant && written_count(source) == 0) {
                for (df::Memlet& e : graph.in_edges(reader)) {
                    auto* o = dynamic_cast<df::AccessNode*>(&e.src());
                    // Edges from N are already in reads and get their own turn; taking them here
                    // would remove them twice.
                    if (o == nullptr || o == n || o == &a ||
                        dynamic_cast<df::ConstantNode*>(o) != nullptr || o->data() != source) {
                        continue;
                    }
                    others.push_back(&e);
                }
            }
            for (df::Memlet* e : others) {
                auto& o = static_cast<df::AccessNode&>(e->src());
                // The moved read keeps its own subset and connectors, so x[i] and x[j] can both
                // come from A.
                builder_.add_memlet(block, a, e->src_conn(), reader, e->dst_conn(), e->subset(),
                                    e->base_type(), e->debug_info());
                builder_.remove_memlet(block, *e);
                a.set_debug_info(DebugInfo::merge(a.debug_info(), o.debug_info()));
                if (graph.in_degree(o) == 0 && graph.out_degree(o) == 0) erase(o);
            }
            builder_.add_memlet(block, a, m_a.src_conn(), reader, m->dst_conn(), m_a.subset(),
                                m_a.base_type(), merged({&m_a, &t, &m_in, n, m}));
            builder_.remove_memlet(block, *m);
        }
        builder_.remove_memlet(block, m_a);
        builder_.remove_memlet(block, m_in);
        --written[n->data()];
        erase(t);
        erase(*n);
        changed = true;
    }

    // Backward: S -> N -> T(copy) -> B becomes S -> B.
    nodes.clear();
    // Listed anew, since the forward sweep erased nodes. No check against removed is needed here:
    // a turn erases only its own access node and a tasklet.
    for (df::AccessNode* node : graph.data_nodes()) nodes.push_back(node);
    for (df::AccessNode* n : nodes) {
        if (graph.in_degree(*n) != 1 || graph.out_degree(*n) != 1) continue;
        df::Memlet& m_in = *graph.in_edges(*n).begin();
        df::Memlet& m_out = *graph.out_edges(*n).begin();
        const types::IType* in_kind = as_scalar(m_in.base_type());
        const types::IType* out_kind = as_scalar(m_out.base_type());
        if (in_kind == nullptr || out_kind == nullptr) continue;
        if (dynamic_cast<df::Tasklet*>(&m_in.src()) == nullptr) continue;
        df::DataFlowNode& t = m_out.dst();
        if (!is_copy(t) || graph.in_degree(t) != 1 || graph.out_degree(t) != 1) continue;
        df::Memlet& m_b = *graph.out_edges(t).begin();
        if (in_kind->primitive_type() != out_kind->primitive_type()) continue;
        // The producer's write, the copy's read and the target element must share one primitive
        // type; otherwise the copy converts and has to stay.
        const types::IType* target_kind = as_scalar(m_b.result_type(function));
        if (target_kind == nullptr || target_kind->primitive_type() != in_kind->primitive_type()) {
            continue;
        }
        if (!container_allowed_accesses(n->data(), n)) continue;

        // The producer keeps its output connector and takes over the copy's target subset: a copy
        // into b[i] becomes a direct write of b[i].
        builder_.add_memlet(block, m_in.src(), m_in.src_conn(), m_b.dst(), m_b.dst_conn(),
                            m_b.subset(), m_b.base_type(), merged({&m_in, n, &m_out, &t, &m_b}));
        builder_.remove_memlet(block, m_in);
        builder_.remove_memlet(block, m_out);
        builder_.remove_memlet(block, m_b);
        --written[n->data()];
        erase(*n);
        erase(t);
        changed = true;
    }
    return changed;
}

}  // namespace passes
}  // namespace velk
