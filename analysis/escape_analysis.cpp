#include "analysis/escape_analysis.h"

#include "analysis/analysis_manager.h"
#include "analysis/scope_analysis.h"
#include "analysis/user.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/visitor.h"
#include "ir/structured_velk.h"
// Allocations are recognised by their node class; the node kind lives with the other
// built-in library nodes, above this folder.
#include "library_nodes/stdlib/malloc_node.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

// The container each Malloc node stores into, with the node's block; a container written by
// several keeps the last node met in the walk.
class MallocFinder : public visitor::ActualStructuredVELKVisitor {
public:
    using ActualStructuredVELKVisitor::visit;

    bool visit(scf::Block& block) override {
        data_flow::DataFlowGraph& graph = block.dataflow();
        for (data_flow::LibraryNode* node : graph.library_nodes()) {
            if (node->code() != stdlib::LibraryNodeType_Malloc) continue;
            auto* malloc_node = dynamic_cast<stdlib::MallocNode*>(node);
            if (!malloc_node) continue;
            for (data_flow::Memlet& memlet : graph.out_edges(*node)) {
                auto* access = dynamic_cast<data_flow::AccessNode*>(&memlet.dst());
                if (!access) continue;
                if (!blocks.contains(access->data())) order.push_back(access->data());
                nodes[access->data()] = malloc_node;
                blocks[access->data()] = &block;
            }
        }
        return true;
    }

    std::vector<std::string> order;
    std::unordered_map<std::string, stdlib::MallocNode*> nodes;
    std::unordered_map<std::string, scf::Block*> blocks;
};

class ReturnEscapeChecker : public visitor::ActualStructuredVELKVisitor {
public:
    using ActualStructuredVELKVisitor::visit;

    bool visit(scf::Return& ret) override {
        if (ret.is_data()) returned.insert(ret.data());
        return true;
    }

    std::unordered_set<std::string> returned;
};

// The innermost For, Map or While around node, or null.
scf::ControlFlowNode* innermost_loop(const ScopeAnalysis& scopes,
                                     const scf::ControlFlowNode* node) {
    for (scf::ControlFlowNode* scope : scopes.ancestor_scopes(node)) {
        if (dynamic_cast<scf::StructuredLoop*>(scope) || dynamic_cast<scf::While*>(scope)) {
            return scope;
        }
    }
    return nullptr;
}

// The block of a use by an access or library node; null for any other use.
const scf::Block* block_of(const User& user) {
    auto* node = dynamic_cast<const data_flow::DataFlowNode*>(user.element());
    if (!node) return nullptr;
    if (!dynamic_cast<const data_flow::AccessNode*>(node) &&
        !dynamic_cast<const data_flow::LibraryNode*>(node)) {
        return nullptr;
    }
    return dynamic_cast<const scf::Block*>(node->get_parent().get_parent());
}

}  // namespace

EscapeAnalysis::EscapeAnalysis(StructuredVELK& function) : Analysis(function) {}

void EscapeAnalysis::run(AnalysisManager& analysis_manager) {
    escapes_.clear();
    last_uses_.clear();
    allocated_.clear();
    is_allocated_.clear();
    malloc_blocks_.clear();

    Users& users = analysis_manager.get<Users>();
    auto& scopes = analysis_manager.get<ScopeAnalysis>();

    MallocFinder finder;
    finder.dispatch(function_.root());
    allocated_ = finder.order;
    is_allocated_.insert(allocated_.begin(), allocated_.end());
    malloc_blocks_ = finder.blocks;

    ReturnEscapeChecker returns;
    returns.dispatch(function_.root());

    for (const std::string& container : allocated_) {
        const bool escaping = returns.returned.contains(container) ||
                              !users.views(container).empty() ||
                              !function_.is_transient(container);
        escapes_[container] = escaping;
        if (escaping) continue;

        // No other use of the container may follow a last use anywhere in the function, also
        // beyond the region searched.
        auto followed = [&](User& use) {
            for (const User* later : users.all_uses_after(use)) {
                if (later->container() == container) return true;
            }
            return false;
        };
        // The loop's own walk sees only part of what follows a use (not the code after the
        // loop), so candidates from a loop pass the whole-function test too.
        auto search_loop = [&](const scf::ControlFlowNode& loop) -> User* {
            for (User* use : UsersView(users, loop).uses(container)) {
                if (!followed(*use)) return use;
            }
            return nullptr;
        };
        auto loop_of = [&](const User& use) -> scf::ControlFlowNode* {
            const scf::Block* block = block_of(use);
            return block ? innermost_loop(scopes, block) : nullptr;
        };

        User* last = nullptr;
        if (scf::ControlFlowNode* loop = innermost_loop(scopes, malloc_blocks_.at(container))) {
            last = search_loop(*loop);
        } else {
            const UserList& uses_of = users.uses(container);
            scf::ControlFlowNode* first_loop = nullptr;
            for (const User* use : uses_of) {
                if ((first_loop = loop_of(*use))) break;
            }
            if (!first_loop) {
                for (User* use : uses_of) {
                    if (!followed(*use)) {
                        last = use;
                        break;
                    }
                }
            } else {
                for (User* use : uses_of) {
                    if (!block_of(*use) || loop_of(*use)) continue;  // outside every loop only
                    if (!followed(*use)) {
                        last = use;
                        break;
                    }
                }
                if (!last) last = search_loop(*first_loop);
            }
        }
        last_uses_[container] = last;
    }
}

bool EscapeAnalysis::is_malloc_allocation(const std::string& container) const {
    return is_allocated_.contains(container);
}

bool EscapeAnalysis::escapes(const std::string& container) const {
    auto it = escapes_.find(container);
    return it != escapes_.end() && it->second;
}

User* EscapeAnalysis::last_use(const std::string& container) const {
    auto it = last_uses_.find(container);
    return it == last_uses_.end() ? nullptr : it->second;
}

scf::Block* EscapeAnalysis::malloc_block(const std::string& container) const {
    auto it = malloc_blocks_.find(container);
    return it == malloc_blocks_.end() ? nullptr : it->second;
}

std::set<std::string> EscapeAnalysis::non_escaping_allocations() const {
    std::set<std::string> result;
    for (const std::string& container : allocated_) {
        if (!escapes(container)) result.insert(container);
    }
    return result;
}

}  // namespace velk::analysis
