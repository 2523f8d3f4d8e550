#include "passes/dead_data_elimination.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "passes/control_flow_walk.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using analysis::User;

namespace {

// A transient scalar whose address is never taken nor re-pointed.
bool is_candidate(const StructuredVELK& function, analysis::Users& users,
                  const std::string& name) {
    return function.is_transient(name) &&
           function.type(name).type_id() == types::TypeID::Scalar && users.num_views(name) == 0 &&
           users.num_moves(name) == 0;
}

// Each write with the reads it reaches, in program order.
std::vector<std::pair<User*, bool>> writes_in_order(analysis::DataDependencyAnalysis& dependencies,
                                                    const std::string& name) {
    std::vector<std::pair<User*, bool>> result;
    for (const auto& [write, reads] : dependencies.definitions(name)) {
        result.emplace_back(write, !reads.empty());
    }
    std::sort(result.begin(), result.end(),
              [](const auto& a, const auto& b) { return a.first->index() < b.first->index(); });
    return result;
}

// Names every access node of the function still refers to.
std::set<std::string> accessed_containers(scf::Sequence& root) {
    std::set<std::string> names;
    walk_breadth_first(root, [&](scf::ControlFlowNode& node) {
        if (auto* block = dynamic_cast<scf::Block*>(&node)) {
            for (const df::AccessNode* access : block->dataflow().data_nodes()) {
                names.insert(access->data());
            }
        }
    });
    return names;
}

}  // namespace

bool DeadDataElimination::run_pass(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager) {
    StructuredVELK& function = builder.subject();
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dependencies = analysis_manager.get<analysis::DataDependencyAnalysis>();

    std::vector<std::string> candidates;
    for (const auto& [name, type] : function.containers()) {
        if (is_candidate(function, users, name)) candidates.push_back(name);
    }
    // The access nodes of dead writes, known before anything changes, so that a code node's
    // outputs can be judged after other nodes were cleared.
    std::unordered_set<const Element*> dead_writes;
    for (const std::string& name : candidates) {
        for (const auto& [write, reaches] : writes_in_order(dependencies, name)) {
            if (!reaches && !dependencies.is_undefined_user(*write)) {
                dead_writes.insert(write->element());
            }
        }
    }

    bool applied = false;
    std::vector<std::string> doomed;
    // Elements destroyed by this run's clears: users of them are never followed again.
    std::unordered_set<const Element*> removed;
    for (const std::string& name : candidates) {
        if (users.num_reads(name) == 0 && users.num_writes(name) == 0) {
            doomed.push_back(name);
            continue;
        }
        bool all_dead = true;
        for (const auto& [write, reaches] : writes_in_order(dependencies, name)) {
            if (reaches) {
                all_dead = false;
                continue;
            }
            if (dependencies.is_undefined_user(*write)) continue;
            Element* element = write->element();
            if (removed.contains(element)) continue;  // cleared with an earlier output
            if (auto* transition = dynamic_cast<scf::Transition*>(element)) {
                transition->assignments().erase(symbolic::symbol(name));
                applied = true;
                continue;
            }
            auto* node = dynamic_cast<df::AccessNode*>(element);
            if (node == nullptr || node->get_parent().in_degree(*node) != 1) {
                all_dead = false;  // a loop header, or several writers
                continue;
            }
            df::DataFlowGraph& graph = node->get_parent();
            df::DataFlowNode& source = (*graph.in_edges(*node).begin()).src();
            auto* code = dynamic_cast<df::CodeNode*>(&source);
            auto* library_node = dynamic_cast<df::LibraryNode*>(&source);
            if (code == nullptr || (library_node != nullptr && library_node->side_effect())) {
                all_dead = false;
                continue;
            }
            // Clearing takes every output along: each must be a dead write.
            bool outputs_dead = true;
            for (const df::Memlet& memlet : graph.out_edges(*code)) {
                outputs_dead = outputs_dead && dead_writes.contains(&memlet.dst());
            }
            if (!outputs_dead) {
                all_dead = false;
                continue;
            }
            std::vector<const Element*> before;
            for (const df::DataFlowNode& n : graph.nodes()) before.push_back(&n);
            for (const df::Memlet& m : graph.edges()) before.push_back(&m);
            auto& block = dynamic_cast<scf::Block&>(*graph.get_parent());
            builder.clear_node(block, *code);
            std::unordered_set<const Element*> after;
            for (const df::DataFlowNode& n : graph.nodes()) after.insert(&n);
            for (const df::Memlet& m : graph.edges()) after.insert(&m);
            for (const Element* e : before) {
                if (!after.contains(e)) removed.insert(e);
            }
            applied = true;
        }
        // A container that is still read stays, whatever became of its writes.
        if (all_dead && users.num_reads(name) == 0) doomed.push_back(name);
    }

    if (!doomed.empty()) {
        // An access node left without memlets still names its container.
        const std::set<std::string> accessed = accessed_containers(function.root());
        for (const std::string& name : doomed) {
            if (accessed.contains(name)) continue;
            builder.remove_container(name);
            applied = true;
        }
    }
    return applied;
}

}  // namespace passes
}  // namespace velk
