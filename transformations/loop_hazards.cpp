/*
 * Answers questions that the loop transformations ask before they reorder or split iterations.
 * jumps_in walks the tree for statements that leave a node early, and the other functions look up
 * reads and writes in the users, alias and dependence analyses. The two read-after checks share
 * one scheme: gather the uses inside the region, follow the region's writes to the reads they
 * reach, and report a read that is not in the gathered set. All of them leave the function being
 * analysed unchanged.
 */
#include "transformations/loop_hazards.h"

#include <unordered_set>

#include "analysis/alias_analysis.h"
#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "symbolic/symbolic.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

// Flags are only ever set, so one Jumps object gathers the results of the whole recursion.
// inside_loop turns true on entering a loop and stays true for everything below it.
void collect(const scf::ControlFlowNode& node, bool inside_loop, Jumps& jumps) {
    if (dynamic_cast<const scf::Return*>(&node)) {
        (inside_loop ? jumps.nested_returns : jumps.returns) = true;
    } else if (dynamic_cast<const scf::Break*>(&node)) {
        // A Break or Continue under a nested loop ends that loop or its iteration and stays inside
        // the node, so it is not recorded. A Return leaves the function from any depth, hence its
        // two flags.
        if (!inside_loop) jumps.breaks = true;
    } else if (dynamic_cast<const scf::Continue*>(&node)) {
        if (!inside_loop) jumps.continues = true;
    } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            collect(sequence->at(i).first, inside_loop, jumps);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        // Every branch counts, whether or not its condition can hold.
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            collect(if_else->at(i).first, inside_loop, jumps);
        }
    } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        collect(while_loop->root(), true, jumps);
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect(loop->root(), true, jumps);
    }
}

}  // namespace

// The node itself starts as outside a loop. To learn about a loop's own Break or Continue pass its
// root(), because passing the loop counts them as enclosed.
Jumps jumps_in(const scf::ControlFlowNode& node) {
    Jumps jumps;
    collect(node, false, jumps);
    return jumps;
}

// Pass the body, not the loop: the loop's header writes its own induction variable, which the
// condition normally reads. For i < n with n = n - 1 in the body, the atom n of the condition is
// found among the body's writes and the result is true.
bool header_reads_changes_of(const scf::StructuredLoop& loop, const scf::ControlFlowNode& region,
                             analysis::Users& users) {
    analysis::UsersView view(users, region);
    for (const symbolic::Expression& part :
         {loop.init(), symbolic::Expression(loop.condition()), loop.update()}) {
        for (const symbolic::Symbol& symbol : symbolic::atoms(part)) {
            const std::string& name = symbol->get_name();
            if (!view.writes(name).empty() || !view.moves(name).empty()) return true;
        }
    }
    return false;
}

bool uses_storage_of(const scf::ControlFlowNode& region, const std::string& container,
                     analysis::AnalysisManager& analysis_manager) {
    const analysis::UsersView view(analysis_manager.get<analysis::Users>(), region);
    // The container's own name is tried first, so aliases are looked up only when the region
    // doesn't mention it directly.
    if (!view.uses(container).empty()) return true;
    for (const std::string& other :
         analysis_manager.get<analysis::AliasAnalysis>().aliases_of(container)) {
        if (!view.uses(other).empty()) return true;
    }
    return false;
}

bool induction_variable_read_after(scf::StructuredLoop& loop,
                                   analysis::AnalysisManager& analysis_manager) {
    // Read through a pointer to it, anywhere.
    const auto& aliases = analysis_manager.get<analysis::AliasAnalysis>();
    if (aliases.has_aliases(loop.indvar()->get_name())) return true;
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dependencies = analysis_manager.get<analysis::DataDependencyAnalysis>();
    // Holds the uses in the header as well as in the body, so the condition and update reading the
    // variable don't count as reads after the loop. The comparison is by address, which works
    // because the users and the dependence results come from the same manager.
    std::unordered_set<const analysis::User*> inside;
    for (analysis::User* user : analysis::UsersView(users, loop).uses()) inside.insert(user);
    // The header's two writes, found by their own properties: the container may have a
    // definition in every loop of the function.
    const std::string& indvar = loop.indvar()->get_name();
    const auto& definitions = dependencies.definitions(indvar);
    // The first pass looks up the init write, the second the update write. Both matter: in for (i
    // = 0; i < n; i++) {} x = i; the read of i gets the init value when n is 0 and an updated
    // value otherwise.
    for (const bool init : {true, false}) {
        if (!users.has_user(indvar, &loop, analysis::Use::WRITE, init, false, !init)) continue;
        const auto found =
            definitions.find(users.get_user(indvar, &loop, analysis::Use::WRITE, init, false, !init));
        // Without an entry there are no recorded reads to compare.
        if (found == definitions.end()) continue;
        for (const analysis::User* use : found->second) {
            if (!inside.contains(use)) return true;
        }
    }
    return false;
}

bool written_value_read_after(const scf::ControlFlowNode& region, const std::string& container,
                              analysis::AnalysisManager& analysis_manager) {
    // The definitions reach only reads of its own name; a pointer to it may read it anywhere.
    if (analysis_manager.get<analysis::AliasAnalysis>().has_aliases(container)) return true;
    auto& users = analysis_manager.get<analysis::Users>();
    auto& dependencies = analysis_manager.get<analysis::DataDependencyAnalysis>();
    const analysis::UsersView view(users, region);
    std::unordered_set<const analysis::User*> inside;
    for (analysis::User* user : view.uses()) inside.insert(user);
    // The region's own writes, looked up: the container may have definitions all over the
    // function.
    const auto& definitions = dependencies.definitions(container);
    // With region { t = A[i]; B[i] = t; } the read of t is inside and harmless, but a later x = t
    // is reached by the same write and gives true. A region that never writes the container gives
    // false, unless the container has aliases.
    for (analysis::User* write : view.writes(container)) {
        const auto found = definitions.find(write);
        if (found == definitions.end()) continue;
        for (const analysis::User* use : found->second) {
            if (!inside.contains(use)) return true;
        }
    }
    return false;
}

}  // namespace velk::transformations
