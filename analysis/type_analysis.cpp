/*
 * Works out what an under-typed container points to from the memlets around its access nodes.
 * run() first gathers the under-typed containers, then goes through their writes, reads, views and
 * moves in the def-use graph and lets each suitable memlet propose a type. get_outer_type() reads
 * the outcome and needs run() to have come first for such containers; others answer from their
 * declaration alone.
 */
#include "analysis/type_analysis.h"

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/memlet.h"
#include "ir/structured_velk.h"
#include "types/pointer.h"
#include "types/structure.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

bool is_opaque_pointer(const types::IType& type) {
    auto* pointer = dynamic_cast<const types::Pointer*>(&type);
    return pointer && !pointer->has_pointee_type();
}

}  // namespace

TypeAnalysis::TypeAnalysis(StructuredVELK& function) : Analysis(function) {}

TypeAnalysis::TypeAnalysis(StructuredVELK& function, scf::ControlFlowNode* region,
                           AnalysisManager& analysis_manager)
    : Analysis(function), region_(region) {
    // Run here because no manager will do it for an analysis limited to a region.
    run(analysis_manager);
}

bool TypeAnalysis::is_under_typed(const types::IType& type) {
    if (is_opaque_pointer(type)) return true;
    if (auto* structure = dynamic_cast<const types::Structure*>(&type)) {
        return structure->is_pointer_like();
    }
    return false;
}

void TypeAnalysis::propose(const std::string& container, const types::IType& type) {
    auto& candidates = candidates_[container];
    // Compares the types themselves, not their addresses: two memlets that each hold an equal type
    // must count as agreeing, or get_outer_type() would see two candidates and answer null.
    for (const types::IType* known : candidates) {
        if (*known == type) return;
    }
    candidates.push_back(&type);
}

void TypeAnalysis::run(AnalysisManager& analysis_manager) {
    candidates_.clear();
    std::vector<std::string> under_typed;
    for (const auto& [name, type] : function_.containers()) {
        if (is_under_typed(*type)) under_typed.push_back(name);
    }
    // Leaves before the def-use graph is requested, since nothing would be looked up in it.
    if (under_typed.empty()) return;

    Users& users = analysis_manager.get<Users>();
    UsersView view(users, region_ ? *region_ : function_.root());

    // The memlets at the container's side of an access node propose their base type; one that
    // dereferences the container's side proposes what the base type points to.
    auto propose_from = [&](const std::string& container, const UserList& list, bool incoming) {
        for (const User* user : list) {
            auto* access = dynamic_cast<const data_flow::AccessNode*>(user->element());
            if (!access) continue;
            const data_flow::DataFlowGraph& graph = access->get_parent();
            auto consider = [&](const data_flow::Memlet& memlet) {
                const types::IType* type = &memlet.base_type();
                // An opaque pointer says no more than the declaration did, and structures are not
                // taken as proposals, so neither may spoil the agreement of the others.
                if (is_opaque_pointer(*type) ||
                    type->type_id() == types::TypeID::Structure) {
                    return;
                }
                const auto dereferencing = incoming ? data_flow::MemletType::Dereference_Src
                                                    : data_flow::MemletType::Dereference_Dst;
                // A dereferencing memlet has the pointer as its base type: one with a pointer to
                // double proposes double. If the pointee is itself an opaque pointer, nothing is
                // proposed.
                if (memlet.type() == dereferencing) {
                    if (auto* pointer = dynamic_cast<const types::Pointer*>(type)) {
                        type = &pointer->pointee_type();  // typed: opaque ones left above
                        if (is_opaque_pointer(*type)) return;
                    }
                }
                propose(container, *type);
            };
            if (incoming) {
                for (const data_flow::Memlet& memlet : graph.in_edges(*access)) consider(memlet);
            } else {
                for (const data_flow::Memlet& memlet : graph.out_edges(*access)) consider(memlet);
            }
        }
    };
    // Data enters the access node for writes and moves and leaves it for reads and views, hence
    // the flag that picks the side.
    for (const std::string& container : under_typed) {
        propose_from(container, view.writes(container), true);
        propose_from(container, view.reads(container), false);
        propose_from(container, view.views(container), false);
        propose_from(container, view.moves(container), true);
    }
}

const types::IType* TypeAnalysis::get_outer_type(const std::string& container) const {
    const types::IType& declared = function_.type(container);
    if (!is_under_typed(declared)) return &declared;
    auto it = candidates_.find(container);
    // Two distinct candidates are a disagreement and give null, just like none at all.
    if (it == candidates_.end() || it->second.size() != 1) return nullptr;
    return it->second.front();
}

}  // namespace velk::analysis
