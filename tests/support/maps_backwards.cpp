/*
 * Walks the control flow tree breadth first from the root sequence and mirrors the body of each
 * Map it meets, leaving that Map's own header as it was. A parent is rewritten before the loops
 * nested in it, so their bounds already hold the mirrored variable when their turn comes. A Map
 * that does not fit adds a test failure and stays unchanged, and the walk still goes on into its
 * body.
 */
#include "support/maps_backwards.h"

#include <gtest/gtest.h>

#include <deque>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/while.h"
#include "symbolic/conjunctive_normal_form.h"
#include "symbolic/special_functions.h"
#include "symbolic/symbolic.h"

namespace velk::test_support {

namespace scf = structured_control_flow;

namespace {

// i -> first + step * ((bound - 1 - first) / step) - (i - first): the last iteration first.
void reverse(scf::Map& map) {
    const symbolic::Symbol i = map.indvar();
    const symbolic::Expression step = symbolic::sub(map.update(), i);
    ASSERT_TRUE(symcore::is_a<symcore::Integer>(*step)) << "a Map with a constant step";
    symbolic::Expression bound;
    for (const auto& clause : symbolic::conjunctive_normal_form(map.condition())) {
        if (clause.size() != 1 || !symcore::is_a<symcore::StrictLessThan>(*clause[0])) continue;
        const auto& less = symcore::down_cast<symcore::StrictLessThan>(*clause[0]);
        // A clause such as -1 < i has i on the right and bounds nothing from above, so it is
        // passed over; i < n and i < 8 together give min(n, 8).
        if (!symbolic::eq(less.get_arg1(), i)) continue;
        bound = bound.is_null() ? less.get_arg2() : symbolic::min(bound, less.get_arg2());
    }
    ASSERT_FALSE(bound.is_null()) << "a Map bounded by i < e";
    const symbolic::Expression first = map.init();
    // The division drops the remainder: with first 1, step 2 and bound 9 this is 1 + 2 * (7 / 2) =
    // 7, although bound - 1 is 8.
    const symbolic::Expression last = symbolic::add(
        first, symbolic::mul(step, symbolic::div(symbolic::sub(symbolic::sub(bound, symbolic::one()),
                                                                first),
                                                 step)));
    // In that example i becomes 7 + 1 - i, so 1, 3, 5, 7 act as 7, 5, 3, 1.
    map.root().replace(i, symbolic::sub(symbolic::add(last, first), i));
}

}  // namespace

void run_maps_backwards(builder::StructuredVELKBuilder& builder) {
    std::deque<scf::ControlFlowNode*> queue{&builder.subject().root()};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        if (auto* map = dynamic_cast<scf::Map*>(node)) reverse(*map);
        if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t k = 0; k < sequence->size(); ++k) queue.push_back(&sequence->at(k).first);
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(node)) {
            for (std::size_t k = 0; k < if_else->size(); ++k) queue.push_back(&if_else->at(k).first);
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
            queue.push_back(&loop->root());
        } else if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
            queue.push_back(&while_loop->root());
        }
    }
}

}  // namespace velk::test_support
