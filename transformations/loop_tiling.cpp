/*
 * Splits a loop into an outer loop over tile starts and an inner loop over one tile.
 * can_be_applied accepts only loops whose bound, step, body and later reads allow this, with
 * is_upper_bound testing the form of the condition. apply builds the outer loop from the original
 * header, then rewrites the given loop in place and moves it inside. The given loop thus lives on
 * as the inner loop, and both accessors throw until apply has run.
 */
#include "transformations/loop_tiling.h"

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "symbolic/conjunctive_normal_form.h"
#include "transformations/loop_hazards.h"
#include "transformations/transformation_description.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

// Every clause of condition that reads indvar is indvar < e or indvar <= e with e free of it.
bool is_upper_bound(const symbolic::Condition& condition, const symbolic::Symbol& indvar) {
    symbolic::CNF clauses;
    // A condition that cannot be brought into clauses is treated as not being an upper bound,
    // which refuses the tiling.
    try {
        clauses = symbolic::conjunctive_normal_form(condition);
    } catch (const symbolic::CNFException&) {
        return false;
    }
    // All clauses must hold together, while the literals inside one clause are alternatives. i < n
    // && i <= m passes as two clauses of one literal each.
    for (const auto& clause : clauses) {
        bool reads_indvar = false;
        for (const auto& literal : clause) reads_indvar |= symbolic::uses(literal, indvar);
        // A clause without the induction variable, such as n > 0, has the same value for every
        // tile start and needs no special form.
        if (!reads_indvar) continue;
        // An alternative such as i < n || k > 0 is refused once one of its literals reads the
        // induction variable.
        if (clause.size() != 1) return false;
        const symbolic::Condition& literal = clause.front();
        if (!symcore::is_a<symcore::StrictLessThan>(*literal) &&
            !symcore::is_a<symcore::LessThan>(*literal)) {
            return false;
        }
        const auto& relation = symcore::down_cast<symcore::Relational>(*literal);
        // The induction variable must stand alone on the left: 0 < i is a lower bound and fails,
        // and so does i + 1 < n in that form.
        if (!symbolic::eq(relation.get_arg1(), indvar) ||
            symbolic::uses(relation.get_arg2(), indvar)) {
            return false;
        }
    }
    return true;
}

}  // namespace

LoopTiling::LoopTiling(scf::StructuredLoop& loop, std::size_t tile_size)
    : loop_(loop), tile_size_(tile_size) {}

bool LoopTiling::can_be_applied(builder::StructuredVELKBuilder& builder,
                                analysis::AnalysisManager& analysis_manager) {
    // from_json doesn't check the range, so a size of 0 or 1 from a description is stopped here.
    if (tile_size_ < min_tile_size || tile_size_ > max_tile_size) return false;
    auto& assumptions = analysis_manager.get<analysis::AssumptionsAnalysis>();
    // apply writes the inner update as i + 1 whatever the old update was, so other steps must not
    // get through.
    if (!analysis::LoopAnalysis::is_contiguous(&loop_, assumptions)) return false;
    if (!is_upper_bound(loop_.condition(), loop_.indvar())) return false;
    const Jumps jumps = jumps_in(loop_.root());
    // Continue may stay: it moves on to the next i within the tile, as it did in the untiled loop.
    if (jumps.breaks || jumps.returns) return false;
    auto& users = analysis_manager.get<analysis::Users>();
    if (header_reads_changes_of(loop_, loop_.root(), users)) return false;
    return !induction_variable_read_after(loop_, analysis_manager);
}

void LoopTiling::apply(builder::StructuredVELKBuilder& builder,
                       analysis::AnalysisManager& analysis_manager) {
    // The owner links, not a walk of the whole function.
    scf::Sequence& parent = builder.parent(loop_);
    const std::size_t index = static_cast<std::size_t>(parent.index(loop_));
    scf::Transition& transition = parent.at(index).second;

    const symbolic::Symbol indvar = loop_.indvar();
    // The tile variable gets the induction variable's type, since it takes over its init and is
    // compared with the same bound.
    const std::string tile_name = builder.find_new_name(indvar->get_name() + "_tile");
    builder.add_container(tile_name, builder.subject().type(indvar->get_name()));
    const symbolic::Symbol tile = symbolic::symbol(tile_name);

    // Condition and init are read before update_loop overwrites the header, because the outer loop
    // needs the original ones.
    const symbolic::Condition condition = loop_.condition();
    const symbolic::Expression init = loop_.init();
    const symbolic::Expression size = symbolic::integer(static_cast<std::int64_t>(tile_size_));
    // For i from 0 with i < 10 and size 4, the outer loop tests tile < 10 and runs with tile at 0,
    // 4 and 8.
    const symbolic::Condition outer_condition = symbolic::subs(condition, indvar, tile);
    const symbolic::Expression outer_update = symbolic::add(tile, size);

    scf::StructuredLoop* outer = nullptr;
    if (auto* map = dynamic_cast<scf::Map*>(&loop_)) {
        // The outer loop takes over the assignments that followed the loop. They are cleared from
        // the loop's own transition before it moves inside; otherwise they would run after every
        // tile instead of once at the end.
        outer = &builder.add_map_before(parent, loop_, tile, outer_condition, init, outer_update,
                                        map->schedule_type(), transition.assignments(),
                                        loop_.debug_info());
    } else {
        outer = &builder.add_for_before(parent, loop_, tile, outer_condition, init, outer_update,
                                        transition.assignments(), loop_.debug_info());
    }

    // Keeping the old condition cuts the last tile short: with bound 10, size 4 and tile 8, i < 12
    // && i < 10 runs only 8 and 9.
    builder.update_loop(loop_, indvar,
                        symbolic::And(symbolic::Lt(indvar, symbolic::add(tile, size)), condition),
                        tile, symbolic::add(indvar, symbolic::one()));
    transition.assignments().clear();
    // The outer loop was inserted before the loop and now sits at index, which pushed the loop to
    // index + 1.
    builder.move_child(parent, index + 1, outer->root());

    analysis_manager.invalidate_all();
    applied_ = true;
    inner_loop_ = &loop_;
    outer_loop_ = outer;
}

void LoopTiling::to_json(nlohmann::json& description) const {
    if (!description::loop_type(loop_)) {
        throw InvalidVELKException(description::unsupported_loop_message(loop_));
    }
    description["transformation_type"] = name();
    description::write_loop(description, "0", loop_);
    description["parameters"]["tile_size"] = tile_size_;
}

LoopTiling LoopTiling::from_json(builder::StructuredVELKBuilder& builder,
                                 const nlohmann::json& description,
                                 LoopsById* loops) {
    const std::uint64_t id = description::loop_id(description, "0");
    const nlohmann::json& parameters = description::required(description, "parameters");
    // The size must be present and is read as an unsigned number before the loop is looked up, so
    // a bad parameter is reported ahead of an unknown loop.
    const std::uint64_t tile_size =
        description::unsigned_number(description::required(parameters, "tile_size"), "tile_size");
    return LoopTiling(description::find_loop(builder, id, loops), tile_size);
}

scf::StructuredLoop& LoopTiling::inner_loop() {
    if (!applied_) throw InvalidVELKException("Accessing tiled loop before their creation.");
    return *inner_loop_;
}

scf::StructuredLoop& LoopTiling::outer_loop() {
    if (!applied_) throw InvalidVELKException("Accessing tiled loop before their creation.");
    return *outer_loop_;
}

}  // namespace velk::transformations
