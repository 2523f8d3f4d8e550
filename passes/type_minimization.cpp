/*
 * Rewrites index and condition expressions by replacing a truncation with its argument where the
 * assumptions at that block or loop prove it has no effect. Each accept first collects the proven
 * markers into a table through collect_safe_markers, which asks is_safe_trunc, and then
 * substitutes them. An empty table means nothing is touched and no change is reported.
 */
#include "passes/type_minimization.h"

#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "builder/structured_velk_builder.h"
#include "symbolic/extreme_values.h"

namespace velk::passes {

namespace scf = structured_control_flow;

namespace {

// Marker to argument, for the markers proven harmless; in the order first met.
using Replacements = std::vector<std::pair<symbolic::Expression, symbolic::Expression>>;

void collect_safe_markers(const symbolic::Expression& e, const symbolic::AssumptionMap& assumptions,
                          Replacements& table) {
    for (const symbolic::Expression& found : symcore::function_symbols(e)) {
        const auto& function = static_cast<const symcore::FunctionSymbol&>(*found);
        if (function.get_name() != "trunc_i32" || function.get_vec().size() != 1) continue;
        // A marker met in several indices enters the table once; one that failed the proof is not
        // recorded and is tested again when met again.
        bool known = false;
        for (const auto& [marker, argument] : table) known = known || symbolic::eq(marker, found);
        if (known) continue;
        const symbolic::Expression argument = function.get_vec()[0];
        if (TypeMinimization::is_safe_trunc(argument, assumptions)) {
            table.emplace_back(found, argument);
        }
    }
}

}  // namespace

TypeMinimization::TypeMinimization(builder::StructuredVELKBuilder& builder,
                                   analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

// A missing bound or a comparison that stays symbolic counts as unproven. With i in [0, 99], 4*i +
// 3 has bounds 3 and 399 and passes; with i in [-1, 99], i fails at the lower bound, although -1
// fits in 32 bits.
bool TypeMinimization::is_safe_trunc(const symbolic::Expression& x,
                                     const symbolic::AssumptionMap& assumptions) {
    const symbolic::Expression lower = symbolic::minimum_new(x, {}, assumptions, true);
    if (lower.is_null() || !symbolic::is_true(symbolic::Ge(lower, symbolic::zero()))) {
        return false;
    }
    const symbolic::Expression upper = symbolic::maximum_new(x, {}, assumptions, false);
    return !upper.is_null() &&
           symbolic::is_true(symbolic::Le(upper, symbolic::integer(2147483647)));
}

bool TypeMinimization::accept(scf::Block& block) {
    const auto& assumptions =
        analysis_manager_.get<analysis::AssumptionsAnalysis>().get(block, true);
    // One table serves the whole block, because its memlets are all judged under the same
    // assumptions.
    Replacements table;
    for (const data_flow::Memlet& memlet : block.dataflow().edges()) {
        for (const symbolic::Expression& index : memlet.subset()) {
            collect_safe_markers(index, assumptions, table);
        }
    }
    if (table.empty()) return false;
    for (data_flow::Memlet& memlet : block.dataflow().edges()) {
        symbolic::Subset subset = memlet.subset();
        for (symbolic::Expression& index : subset) {
            // With i proven in range, trunc_i32(i) + 1 becomes i + 1.
            for (const auto& [marker, argument] : table) {
                index = symbolic::subs(index, marker, argument);
            }
        }
        memlet.set_subset(subset);
    }
    return true;
}

bool TypeMinimization::accept(scf::For& loop) {
    const auto& assumptions =
        analysis_manager_.get<analysis::AssumptionsAnalysis>().get(loop, true);
    Replacements table;
    collect_safe_markers(loop.condition(), assumptions, table);
    if (table.empty()) return false;
    symbolic::Condition condition = loop.condition();
    for (const auto& [marker, argument] : table) {
        condition = symbolic::subs(condition, marker, argument);
    }
    // Only the condition is searched and rewritten; init and update go back as they were, with
    // whatever markers they hold.
    builder_.update_loop(loop, loop.indvar(), condition, loop.init(), loop.update());
    return true;
}

}  // namespace velk::passes
