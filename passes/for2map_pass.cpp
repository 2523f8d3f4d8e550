#include "passes/for2map_pass.h"

#include <deque>
#include <list>
#include <set>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/scope_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "transformations/loop_hazards.h"
#include "types/pointer.h"

namespace velk::passes {

namespace scf = structured_control_flow;

namespace {

// Whether a Return or a side-effecting library node stands anywhere in the body.
bool body_has_effects(scf::Sequence& body) {
    std::deque<scf::ControlFlowNode*> queue{&body};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (auto* block = dynamic_cast<scf::Block*>(node)) {
            for (data_flow::LibraryNode* library_node : block->dataflow().library_nodes()) {
                if (library_node->side_effect()) return true;
            }
        } else if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k) {
                queue.push_back(&sequence->at(k).first);
            }
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(node)) {
            for (std::size_t k = 0; k < if_else->size(); ++k) {
                queue.push_back(&if_else->at(k).first);
            }
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
            queue.push_back(&loop->root());
        } else if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
            queue.push_back(&while_loop->root());
        } else if (dynamic_cast<scf::Break*>(node) || dynamic_cast<scf::Continue*>(node)) {
            continue;
        } else if (dynamic_cast<scf::Return*>(node)) {
            return true;
        } else {
            throw InvalidVELKException("Unknown control flow node type in For2Map pass.");
        }
    }
    return false;
}

bool managed(const types::IType& type) {
    return type.storage_type().allocation() == types::AllocationType_Managed;
}

}  // namespace

For2MapPass::For2MapPass() = default;
For2MapPass::For2MapPass(For2MapPass&&) noexcept = default;
For2MapPass& For2MapPass::operator=(For2MapPass&&) noexcept = default;
For2MapPass::~For2MapPass() = default;

analysis::DataDependencyAnalysis& For2MapPass::dependencies(
    builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager) {
    if (!dependencies_) {
        dependencies_ = std::make_unique<analysis::DataDependencyAnalysis>(builder.subject(), true);
        dependencies_->run_loops(analysis_manager);
    }
    return *dependencies_;
}

bool For2MapPass::can_be_applied(builder::StructuredVELKBuilder& builder,
                                 analysis::AnalysisManager& analysis_manager, scf::For& loop) {
    // A loop no path reaches (after a Return) has no table; it stays as it is.
    if (!dependencies(builder, analysis_manager).available(loop)) return false;
    auto& assumptions = analysis_manager.get<analysis::AssumptionsAnalysis>();
    if (!analysis::LoopAnalysis::is_monotonic(&loop, assumptions)) return false;
    if (body_has_effects(loop.root())) return false;
    // An early exit leaves the iterations after it undone, which a Map cannot express.
    if (transformations::jumps_in(loop.root()).breaks) return false;

    auto& users = analysis_manager.get<analysis::Users>();
    // A header re-read in every iteration would see what earlier iterations changed.
    if (transformations::header_reads_changes_of(loop, loop.root(), users)) return false;

    const analysis::DataDependencyAnalysis::LoopDependencies dependencies =
        dependencies_->dependencies(loop);
    for (const auto& [container, kind] : dependencies) {
        if (kind == analysis::LOOP_CARRIED_DEPENDENCY_READ_WRITE) return false;
    }

    analysis::UsersView body(users, loop.root());
    const std::set<std::string> locals = users.locals(loop.root());
    const StructuredVELK& function = builder.subject();
    // Re-pointing is no write to the dependence analysis: a pointer from outside that the body
    // moves (p = &p[8]) carries a value from one iteration to the next, as a written scalar does.
    for (analysis::User* move : body.moves()) {
        if (!locals.contains(move->container())) return false;
    }
    for (const auto& [container, kind] : dependencies) {
        const types::IType& type = function.type(container);
        if (locals.contains(container)) {
            if (type.type_id() != types::TypeID::Pointer || managed(type)) continue;
            // A local pointer to storage that a managed local provides.
            const analysis::UserList& moves = users.moves(container);
            if (moves.size() != 1) return false;
            auto* access = dynamic_cast<data_flow::AccessNode*>(moves.front()->element());
            if (!access) return false;
            data_flow::DataFlowGraph& graph = access->get_parent();
            if (graph.in_degree(*access) == 0) return false;
            auto* source = dynamic_cast<const data_flow::AccessNode*>(
                &(*graph.in_edges(*access).begin()).src());
            if (!source || !locals.contains(source->data()) ||
                !managed(function.type(source->data()))) {
                return false;
            }
            continue;
        }
        if (type.type_id() != types::TypeID::Scalar) return false;
        // A scalar that no iteration reads before writing it (no read-write dependence above)
        // is the iteration's own when nothing after the loop can read what it leaves: a
        // temporary or inner loop variable that other loops use under the same name.
        if (!transformations::written_value_read_after(loop.root(), container, analysis_manager)) {
            continue;
        }
        // An outside scalar every iteration may set to one and the same constant.
        const analysis::UserList writes = body.writes(container);
        if (writes.size() != 1 || !body.reads(container).empty()) return false;
        auto* transition = dynamic_cast<scf::Transition*>(writes.front()->element());
        if (!transition) return false;
        const symbolic::Expression value =
            transition->assignments().at(symbolic::symbol(container));
        if (!symcore::is_a<symcore::Integer>(*value)) return false;
    }
    return !locals.contains(loop.indvar()->get_name());
}

bool For2MapPass::run_pass(builder::StructuredVELKBuilder& builder,
                           analysis::AnalysisManager& analysis_manager) {
    dependencies_ = std::make_unique<analysis::DataDependencyAnalysis>(builder.subject(), true);
    dependencies_->run_loops(analysis_manager);

    // Inner loops first, so every sequence found below still holds its loop when its turn comes.
    std::list<scf::For*> candidates;
    for (const auto& [loop, enclosing] :
         analysis_manager.get<analysis::LoopAnalysis>().loop_tree()) {
        if (auto* for_loop = dynamic_cast<scf::For*>(loop)) {
            candidates.push_front(for_loop);
        }
    }
    std::vector<scf::For*> accepted;
    for (scf::For* loop : candidates) {
        if (can_be_applied(builder, analysis_manager, *loop)) accepted.push_back(loop);
    }
    auto& scopes = analysis_manager.get<analysis::ScopeAnalysis>();
    for (scf::For* loop : accepted) {
        auto& parent = dynamic_cast<scf::Sequence&>(*scopes.parent_scope(loop));
        builder.convert_for(parent, *loop);
    }
    return !accepted.empty();
}

}  // namespace velk::passes
