/*
 * Swaps an outer loop with the single loop in its body by building two new loops with exchanged
 * headers and moving the innermost body across. is_perfect_nest checks the shape first, which lets
 * can_be_applied treat the inner loop as the whole outer body when it looks for jumps and
 * dependences. apply expects a nest that passed those checks. It removes both old loops, so later
 * work must go through new_outer_loop and new_inner_loop, and a description has to be written
 * before apply.
 */
#include "transformations/loop_interchange.h"

#include <string>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "transformations/loop_hazards.h"
#include "transformations/transformation_description.h"
#include "transformations/values_kept_inside.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

// Inserts a loop with header's header (and kind and schedule) right after child of parent.
scf::StructuredLoop& add_loop_after(builder::StructuredVELKBuilder& builder, scf::Sequence& parent,
                                    scf::ControlFlowNode& child, const scf::StructuredLoop& header,
                                    const Assignments& assignments) {
    // The kind travels with the header: a Map is rebuilt as a Map with its own schedule, anything
    // else as a For.
    if (const auto* map = dynamic_cast<const scf::Map*>(&header)) {
        return builder.add_map_after(parent, child, header.indvar(), header.condition(),
                                     header.init(), header.update(), map->schedule_type(),
                                     assignments, header.debug_info());
    }
    return builder.add_for_after(parent, child, header.indvar(), header.condition(), header.init(),
                                 header.update(), assignments, header.debug_info());
}

}  // namespace

// Any two loops are accepted here; whether one is nested in the other is only checked by
// is_perfect_nest.
LoopInterchange::LoopInterchange(scf::StructuredLoop& outer_loop, scf::StructuredLoop& inner_loop)
    : outer_loop_(outer_loop), inner_loop_(inner_loop) {}

bool LoopInterchange::is_perfect_nest() const {
    const std::string& outer_indvar = outer_loop_.indvar()->get_name();
    // In a triangular nest such as for i { map j < i } the j loop cannot go outside, because its
    // bound would read i before the i loop has set it.
    if (symbolic::uses(inner_loop_.init(), outer_indvar) ||
        symbolic::uses(inner_loop_.condition(), outer_indvar) ||
        symbolic::uses(inner_loop_.update(), outer_indvar)) {
        return false;
    }
    scf::Sequence& body = outer_loop_.root();
    if (body.size() != 1) return false;
    // Assignments after the inner loop run once per outer iteration, and the swapped nest has no
    // place for them.
    if (!body.at(0).second.empty()) return false;
    if (&body.at(0).first != &inner_loop_) return false;
    return dynamic_cast<scf::Map*>(&outer_loop_) || dynamic_cast<scf::Map*>(&inner_loop_);
}

bool LoopInterchange::can_be_applied(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager) {
    if (!is_perfect_nest()) return false;

    // Continue is allowed: it ends one run of the innermost body, which is the same step in either
    // loop order.
    const Jumps jumps = jumps_in(inner_loop_.root());
    if (jumps.breaks || jumps.any_return()) return false;
    auto& users = analysis_manager.get<analysis::Users>();
    // The outer body includes the inner loop's header, so an outer bound that reads the inner
    // induction variable is refused here too.
    if (header_reads_changes_of(outer_loop_, outer_loop_.root(), users) ||
        header_reads_changes_of(inner_loop_, inner_loop_.root(), users)) {
        return false;
    }
    if (induction_variable_read_after(outer_loop_, analysis_manager) ||
        induction_variable_read_after(inner_loop_, analysis_manager)) {
        return false;
    }

    // A Map moving inward keeps its iterations independent of each other at every step of the
    // other loop. A For moving inward reorders its iterations relative to the Map's: only
    // sound when none of them depends on another.
    if (dynamic_cast<scf::Map*>(&outer_loop_)) return true;
    // Writes that only overlap on containers private to the nest (a temporary written before
    // it is read in every iteration, the inner induction variable) tie no iterations together.
    analysis::DataDependencyAnalysis dependencies(builder.subject(), true);
    dependencies.run_loops(analysis_manager);
    // A loop no path reaches (after a Return) has no table; it is left as it is.
    if (!dependencies.available(outer_loop_)) return false;
    // Any other carried dependence refuses the swap, even one whose direction would survive it,
    // such as B[i][j] = B[i-1][j] carried by i.
    for (const auto& [container, kind] : dependencies.dependencies(outer_loop_)) {
        if (kind != analysis::LOOP_CARRIED_DEPENDENCY_WRITE_WRITE ||
            !keeps_values_inside(builder.subject(), outer_loop_, container, analysis_manager)) {
            return false;
        }
    }
    return true;
}

void LoopInterchange::apply(builder::StructuredVELKBuilder& builder,
                            analysis::AnalysisManager& analysis_manager) {
    // The owner links, not a walk of the whole function.
    scf::Sequence& parent = builder.parent(outer_loop_);
    // Taken before the insertions and still valid at the end, because the new outer loop goes in
    // after the old one.
    const std::size_t index = static_cast<std::size_t>(parent.index(outer_loop_));
    // Copied, since the old outer loop's transition is removed with it. The new outer loop takes
    // the assignments over, so they still run once after the nest.
    const Assignments assignments = parent.at(index).second.assignments();

    scf::StructuredLoop& new_outer =
        add_loop_after(builder, parent, outer_loop_, inner_loop_, assignments);
    // Goes into the old outer body behind the inner loop, giving [inner, new_inner]. The empty
    // assignments match the empty transition that is_perfect_nest requires.
    scf::StructuredLoop& new_inner =
        add_loop_after(builder, outer_loop_.root(), inner_loop_, outer_loop_, Assignments());

    // The innermost body goes to new_inner first, which leaves the old inner loop empty. Then
    // [inner, new_inner] moves into new_outer, where child 0 is the empty old loop and can be
    // dropped. Removing it before its body has moved would lose the body.
    builder.move_children(inner_loop_.root(), new_inner.root());
    builder.move_children(outer_loop_.root(), new_outer.root());
    builder.remove_child(new_outer.root(), 0);
    builder.remove_child(parent, index);

    analysis_manager.invalidate_all();
    applied_ = true;
    new_outer_loop_ = &new_outer;
    new_inner_loop_ = &new_inner;
}

void LoopInterchange::to_json(nlohmann::json& description) const {
    // Both loops are checked before anything is written, so a refused loop leaves the description
    // untouched.
    for (const scf::StructuredLoop* loop : {&outer_loop_, &inner_loop_}) {
        if (!description::loop_type(*loop)) {
            throw InvalidVELKException(description::unsupported_loop_message(*loop));
        }
    }
    description["transformation_type"] = name();
    description::write_loop(description, "0", outer_loop_);
    description::write_loop(description, "1", inner_loop_);
}

LoopInterchange LoopInterchange::from_json(builder::StructuredVELKBuilder& builder,
                                           const nlohmann::json& description,
                                           LoopsById* loops) {
    const std::uint64_t outer_id = description::loop_id(description, "0");
    const std::uint64_t inner_id = description::loop_id(description, "1");
    // Both lookups come before the loop checks: if the outer id names something that is no loop
    // and the inner id is unknown, the error is about the inner id.
    Element* outer = description::find_element(builder, outer_id, loops);
    Element* inner = description::find_element(builder, inner_id, loops);
    if (!outer) throw InvalidVELKException(description::not_found_message(outer_id));
    if (!inner) throw InvalidVELKException(description::not_found_message(inner_id));
    auto* outer_loop = dynamic_cast<scf::StructuredLoop*>(outer);
    auto* inner_loop = dynamic_cast<scf::StructuredLoop*>(inner);
    if (!outer_loop) throw InvalidVELKException(description::not_a_loop_message(outer_id));
    if (!inner_loop) throw InvalidVELKException(description::not_a_loop_message(inner_id));
    return LoopInterchange(*outer_loop, *inner_loop);
}

scf::StructuredLoop& LoopInterchange::new_outer_loop() const {
    if (!applied_) throw InvalidVELKException("Transformation has not been applied yet.");
    return *new_outer_loop_;
}

scf::StructuredLoop& LoopInterchange::new_inner_loop() const {
    if (!applied_) throw InvalidVELKException("Transformation has not been applied yet.");
    return *new_inner_loop_;
}

}  // namespace velk::transformations
