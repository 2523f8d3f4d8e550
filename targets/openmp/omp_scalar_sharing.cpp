/*
 * Sorts the scalars of a map's body into sets the threads copy, or names one scalar that keeps the
 * map sequential. scalar_sharing takes the body's own locals first, then puts each other written
 * transient scalar through up to three tests: not read after the map, written first in every
 * iteration, one invariant value. The helpers answer false or empty whenever they cannot prove
 * their case, so doubt ends in a refusal. A scalar that passes only the third test enters no set
 * and so stays shared.
 */
#include "targets/openmp/omp_scalar_sharing.h"

#include <optional>
#include <set>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/transition.h"
#include "symbolic/symbolic.h"
#include "transformations/loop_hazards.h"
#include "types/type.h"

namespace velk::omp {

namespace scf = structured_control_flow;

namespace {

// Whether every iteration writes the scalar before it can read it: a write at the top level of
// the body that no jump can skip, with no read of it earlier in the iteration.
bool written_first_in_every_iteration(const scf::Sequence& body, const std::string& name,
                                      analysis::Users& users) {
    // Walks the top level in program order and stops at the first child or transition that settles
    // the question.
    for (std::size_t k = 0; k < body.size(); ++k) {
        const auto [child, transition] = body.at(k);
        const transformations::Jumps jumps = transformations::jumps_in(child);
        // A jump could end an iteration before a later write is reached, and the last iteration
        // might then leave its copy unset.
        if (jumps.breaks || jumps.continues || jumps.any_return()) return false;
        if (const auto* block = dynamic_cast<const scf::Block*>(&child)) {
            const data_flow::DataFlowGraph& graph = block->dataflow();
            for (const data_flow::DataFlowNode* node : graph.topological_sort()) {
                const auto* access = dynamic_cast<const data_flow::AccessNode*>(node);
                if (access == nullptr || dynamic_cast<const data_flow::ConstantNode*>(node) ||
                    access->data() != name) {
                    continue;
                }
                // An incoming edge means the block stores into this node. In x -> tasklet -> x the
                // reading node has in-degree 0 and sorts ahead of the written one, so x = x + 1
                // counts as read first.
                if (graph.in_degree(*access) > 0) return true;
                return false;  // read first
            }
        } else if (!analysis::UsersView(users, child).uses(name).empty()) {
            return false;  // used, maybe written, under a condition or in a nested loop
        }
        // Right-hand sides are searched before the left-hand sides below, because x = x + 1 in a
        // transition needs the value from before it.
        for (const auto& [lhs, rhs] : transition.assignments()) {
            for (const symbolic::Symbol& symbol : symbolic::atoms(rhs)) {
                if (symbol->get_name() == name) return false;
            }
        }
        for (const auto& [lhs, rhs] : transition.assignments()) {
            if (lhs->get_name() == name) return true;
        }
    }
    return false;
}

// The value one write stores, as text, when it is a transition's assignment or a block's copy
// of a constant; empty otherwise.
std::optional<std::string> stored_value(const analysis::User& write, const std::string& name,
                                        std::set<std::string>& reads) {
    if (const auto* transition = dynamic_cast<const scf::Transition*>(write.element())) {
        for (const auto& [lhs, rhs] : transition->assignments()) {
            if (lhs->get_name() != name) continue;
            // The symbols go back to the caller, since equal text means an equal value only while
            // they hold still.
            for (const symbolic::Symbol& symbol : symbolic::atoms(rhs)) reads.insert(symbol->get_name());
            return symcore::str(*rhs);
        }
        return std::nullopt;
    }
    const auto* access = dynamic_cast<const data_flow::AccessNode*>(write.element());
    if (access == nullptr) return std::nullopt;
    const data_flow::DataFlowGraph& graph = access->get_parent();
    // With several incoming edges no single source would give the stored value.
    if (graph.in_degree(*access) != 1) return std::nullopt;
    const data_flow::Memlet& in = *graph.in_edges(*access).begin();
    const auto* tasklet = dynamic_cast<const data_flow::Tasklet*>(&in.src());
    if (tasklet == nullptr || !tasklet->is_assign() || graph.in_degree(*tasklet) != 1) {
        return std::nullopt;
    }
    const auto* constant =
        dynamic_cast<const data_flow::ConstantNode*>(&(*graph.in_edges(*tasklet).begin()).src());
    if (constant == nullptr) return std::nullopt;
    // Parsing and printing gives the constant the same form as an assignment's right-hand side, so
    // both kinds of write can be compared as text. The parser may throw here; the caller catches
    // it.
    return symcore::str(*symbolic::parse(constant->data()));
}

// Whether all writes of the scalar in the body store one value that no iteration changes, and
// the body never reads it: threads that share it then all store that value.
bool same_invariant_value(const scf::Map& map, const std::string& name,
                          analysis::UsersView& body) {
    // A thread reading a shared scalar could find the old value or another thread's store,
    // depending on timing.
    if (!body.reads(name).empty() || !body.views(name).empty() || !body.moves(name).empty()) {
        return false;
    }
    std::optional<std::string> value;
    std::set<std::string> reads;
    for (const analysis::User* write : body.writes(name)) {
        std::optional<std::string> stored;
        try {
            stored = stored_value(*write, name, reads);
        } catch (const std::exception&) {
            return false;  // a constant the parser does not read
        }
        // Writes of "0" and "0" pass; "0" and "1" fail, because the thread that stores last would
        // decide the result.
        if (!stored || (value && *value != *stored)) return false;
        value = stored;
    }
    // The text "i" is the same in each write of x = i, yet its value changes with the map's
    // variable. x = N passes as long as the body leaves N alone.
    for (const std::string& symbol : reads) {
        if (symbol == map.indvar()->get_name() || !body.writes(symbol).empty() ||
            !body.moves(symbol).empty()) {
            return false;
        }
    }
    return value.has_value();
}

}  // namespace

ScalarSharing scalar_sharing(const scf::Map& map, const Function& function,
                             analysis::AnalysisManager& analysis_manager) {
    auto& users = analysis_manager.get<analysis::Users>();
    analysis::UsersView body(users, map.root());
    ScalarSharing sharing;
    for (const std::string& name : users.locals(map.root())) {
        if (!body.writes(name).empty() || !body.moves(name).empty()) sharing.privates.insert(name);
    }

    for (const auto& [name, type] : function.containers()) {
        // Names already private from the loop above are skipped, so none lands in two sets.
        if (!function.is_transient(name) || type->type_id() != types::TypeID::Scalar ||
            body.writes(name).empty() || sharing.privates.contains(name)) {
            continue;
        }
        if (!transformations::written_value_read_after(map.root(), name, analysis_manager)) {
            sharing.privates.insert(name);
        } else if (written_first_in_every_iteration(map.root(), name, users)) {
            sharing.last_values.insert(name);
        } else if (!same_invariant_value(map, name, body)) {
            // Returns at the first such scalar with read_only still empty, so the sets are of use
            // only when refusal is empty.
            sharing.refusal = "its body writes " + name +
                              ", which is read after it, neither in every iteration nor always "
                              "with one loop-invariant value";
            return sharing;
        }
    }
    // Having no write or move in the body keeps these names out of privates and last_values. The
    // map's own variable is left out because it changes with each iteration.
    for (const auto& [name, type] : function.containers()) {
        if (function.is_external(name) || type->type_id() != types::TypeID::Scalar ||
            name == map.indvar()->get_name() || body.reads(name).empty() ||
            !body.writes(name).empty() || !body.moves(name).empty() ||
            !body.views(name).empty()) {
            continue;
        }
        sharing.read_only.insert(name);
    }
    return sharing;
}

}  // namespace velk::omp
