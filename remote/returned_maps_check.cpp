/*
 * Tests a reply's maps within the function they would become part of. When map_refusal finds a map
 * in the reply, it splices the reply into a clone of the user's function and puts each loop whose
 * id the splice returns to For2MapPass. The first loop turned down ends the search, with a reason
 * naming its variable.
 */
#include "remote/returned_maps_check.h"

#include <memory>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_velk.h"
#include "passes/for2map_pass.h"
#include "remote/reply_splice.h"
#include "remote/returned_function_check.h"

namespace velk::passes::rpc {

namespace scf = structured_control_flow;

namespace {

bool holds_map(const scf::ControlFlowNode& node) {
    if (dynamic_cast<const scf::Map*>(&node)) return true;
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            if (holds_map(sequence->at(i).first)) return true;
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            if (holds_map(if_else->at(i).first)) return true;
        }
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        return holds_map(loop->root());
    }
    return false;
}

}  // namespace

std::string map_refusal(const NestPlace& place, const StructuredVELK& reply) {
    if (!holds_map(reply.root())) return "";
    std::unique_ptr<StructuredVELK> whole = place.user.clone();
    // The clone has nodes of its own, so the nest's sequence is looked up again by id through the
    // clone's builder; the splice then leaves the user's function as it was.
    builder::StructuredVELKBuilder builder(*whole);
    auto* region = dynamic_cast<scf::Sequence*>(builder.find_element_by_id(place.region_id));
    if (region == nullptr) return "the nest's sequence is not found";
    const std::vector<std::uint64_t> loops = splice_reply(builder, *region, place.index, reply, true);

    // Made after the splice, so that the analyses see the reply's loops.
    analysis::AnalysisManager manager(*whole);
    For2MapPass for2map;
    for (const std::uint64_t id : loops) {
        auto& loop = dynamic_cast<scf::For&>(*builder.find_element_by_id(id));
        // The pass is asked but not applied, so each loop is judged while the others are still for
        // loops.
        if (!for2map.can_be_applied(builder, manager, loop)) {
            return "the iterations of the map over " + loop.indvar()->get_name() +
                   " are not shown independent";
        }
    }
    return "";
}

}  // namespace velk::passes::rpc
