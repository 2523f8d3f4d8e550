/*
 * Builds small loop nests and checks what exchanging the outer and inner loop does to them, which
 * nests are refused, and how the exchange is written to and read from JSON. The shape tests work
 * on the loops directly, through can_be_applied and apply. The legality table instead returns
 * element ids, which interchange() turns into a rewrite for expect_same_results, and then compares
 * result.applied with the expected verdict. Both tables build every case in a new
 * TransformationFixture, so containers and loops of one case do not reach the next.
 */
#include "transformations/loop_interchange.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "support/expect_error.h"
#include "transformations/transformation_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;

// Captures ids rather than loops, because the rewrite gets its builder only when it is called and
// has to find both loops through that builder.
Rewrite interchange(std::uint64_t outer, std::uint64_t inner) {
    return applying([outer, inner](builder::StructuredVELKBuilder& b) {
        return LoopInterchange(loop_at(b, outer), loop_at(b, inner));
    });
}

struct LoopInterchangeTest : ::testing::Test, TransformationFixture {};

// A parallel Map over i around a For over j must become the For over j around the Map over i, with
// the same computation inside.
TEST_F(LoopInterchangeTest, SwapsTheHeadersAroundTheUnchangedBody) {
    auto& outer = parallel_map(root, "i", "N");
    // The assignment hangs on the transition after the outer loop. The swap replaces that loop, so
    // the test later checks that the one assignment is still there.
    root.at(0).second.assignments().insert({s("k"), n(3)});
    auto& inner = loop(outer.root(), "j", "N");
    auto& body = compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j"});
    // Read before the swap, so that the body can be recognised by id afterwards without relying on
    // the old reference.
    const std::uint64_t body_id = body.element_id();

    LoopInterchange transformation(outer, inner);
    // The new loops exist only once apply has run, so both accessors must throw until then.
    expect_invalid([&] { transformation.new_outer_loop(); }, "Transformation has not been applied yet.");
    expect_invalid([&] { transformation.new_inner_loop(); }, "Transformation has not been applied yet.");
    ASSERT_TRUE(transformation.can_be_applied(builder, manager));
    transformation.apply(builder, manager);

    // Still one element: the new nest takes the place of the old one and is not added beside it.
    ASSERT_EQ(root.size(), 1u);
    // A dynamic_cast to a reference throws on a wrong kind, so this also checks that For stays
    // with j. The cast of new_inner does the same for Map and i.
    auto& new_outer = dynamic_cast<scf::For&>(root.at(0).first);
    EXPECT_EQ(&transformation.new_outer_loop(), &new_outer);
    EXPECT_EQ(new_outer.indvar()->get_name(), "j");
    EXPECT_EQ(root.at(0).second.assignments().size(), 1u);
    ASSERT_EQ(new_outer.root().size(), 1u);
    auto& new_inner = dynamic_cast<scf::Map&>(new_outer.root().at(0).first);
    EXPECT_EQ(&transformation.new_inner_loop(), &new_inner);
    EXPECT_TRUE(new_outer.root().at(0).second.empty());
    EXPECT_EQ(new_inner.indvar()->get_name(), "i");
    // The schedule and its properties travel inward with the Map and are not handed to the loop
    // that is now outside.
    EXPECT_EQ(new_inner.schedule_type().value(), "CPU_PARALLEL");
    EXPECT_EQ(new_inner.schedule_type().properties().at("num_threads"), "4");
    ASSERT_EQ(new_inner.root().size(), 1u);
    EXPECT_EQ(new_inner.root().at(0).first.element_id(), body_id);
    EXPECT_NO_THROW(function.validate());
}

// The shape a swap needs: one loop directly in the other, nothing else, at least one Map.
TEST_F(LoopInterchangeTest, RefusesWhatIsNoPerfectNestWithAMap) {
    // The pointers returned by build point into the fixture passed to it, so that fixture has to
    // outlive their use.
    struct Case {
        const char* name;
        // Builds the nest and returns (outer, inner).
        std::function<std::pair<scf::StructuredLoop*, scf::StructuredLoop*>(TransformationFixture&)> build;
    };
    // The first case is a perfect nest and is refused only because neither loop is a Map.
    const std::vector<Case> cases = {
        {"two fors",
         [](auto& f) {
             auto& outer = f.loop(f.root, "i", "N");
             return std::pair{&outer, static_cast<scf::StructuredLoop*>(&f.loop(outer.root(), "j", "N"))};
         }},
        {"triangular",
         [](auto& f) {
             // The inner bound is i. With j outside, its header would need i before the loop that
             // sets it has started.
             auto& outer = f.map(f.root, "i", "N");
             return std::pair{&outer, static_cast<scf::StructuredLoop*>(&f.map(outer.root(), "j", "i"))};
         }},
        {"another child beside",
         [](auto& f) {
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             // This block runs once per i, beside the inner loop, so it has no place in a nest
             // where i is the inner variable.
             f.compute(outer.root(), "A", {"i"}, "A", {"i"});
             return std::pair{&outer, static_cast<scf::StructuredLoop*>(&inner)};
         }},
        {"inner of another nest",
         [](auto& f) {
             // This outer loop does hold exactly one Map, but over k. Counting children is
             // therefore not enough: the child must be the very loop given as inner.
             auto& outer = f.map(f.root, "i", "N");
             f.map(outer.root(), "k", "N");
             auto& other = f.map(f.root, "l", "N");
             return std::pair{&outer, static_cast<scf::StructuredLoop*>(&f.map(other.root(), "j", "N"))};
         }},
        {"assignment after the inner loop",
         [](auto& f) {
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             // The transition after the inner loop runs once per iteration of the outer one, which
             // makes it work outside the inner body just as a block would be.
             outer.root().at(0).second.assignments().insert({s("k"), n(1)});
             return std::pair{&outer, static_cast<scf::StructuredLoop*>(&inner)};
         }},
        {"empty outer body",
         [](auto& f) {
             // The two Maps are siblings, so the outer one has no first child to compare with the
             // inner one, and the check has to cope with that.
             auto& outer = f.map(f.root, "i", "N");
             return std::pair{&outer, static_cast<scf::StructuredLoop*>(&f.map(f.root, "j", "N"))};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto [outer, inner] = c.build(f);
        EXPECT_FALSE(LoopInterchange(*outer, *inner).can_be_applied(f.builder, f.manager));
    }
}

// Legality, each against the compiled original: a Map moves inward freely; a For moves inward
// only when none of its iterations depends on another; nothing may leave the nest early, no
// header may re-read what the nest changes, and no induction variable may be read afterwards.
TEST_F(LoopInterchangeTest, SwapsOnlyWhatKeepsEveryResult) {
    // Unlike the shape cases, these return ids, since the loops are looked up again inside the
    // rewrite.
    struct Case {
        const char* name;
        // Fills a nest of the given outer and inner kinds; returns (outer, inner).
        std::function<std::pair<std::uint64_t, std::uint64_t>(TransformationFixture&)> build;
        bool applies;
        // Empty unless a case needs a size of its own. The dependence case, for example, reads H
        // at row j + 1, which reaches N, and so asks for N + 1 rows.
        std::vector<Argument> arguments = {};
    };
    const std::vector<Case> cases = {
        {"map outside a for with a dependence along the for",
         [](auto& f) {
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.loop(outer.root(), "j", lt("j", "N"), "1");
             // Each i has its own row of G, and the chain runs along j only. In either loop order
             // G[i][j - 1] is computed before G[i][j]. Starting j at 1 keeps j - 1 from going
             // below 0.
             f.compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j - 1"}, data_flow::fp_mul, "2.0");
             return std::pair{outer.element_id(), inner.element_id()};
         },
         true},
        {"for outside an independent map",
         [](auto& f) {
             auto& outer = f.loop(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             // The nest writes only G and reads only H, so no iteration of the For depends on
             // another one.
             f.compute(inner.root(), "G", {"j", "i"}, "H", {"i", "j"});
             return std::pair{outer.element_id(), inner.element_id()};
         },
         true},
        {"for outside a map, private temporary",
         [](auto& f) {
             auto& outer = f.loop(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             // x is written before it is read in the same iteration, so it carries no value from
             // one iteration to the next, although all of them share the name.
             f.compute(inner.root(), "x", {}, "H", {"j", "i"});
             f.compute(inner.root(), "G", {"j", "i"}, "x", {});
             return std::pair{outer.element_id(), inner.element_id()};
         },
         true},
        // The other nest's header sets j, and its x is written before it is read.
        {"for outside a map, loop variable and temporary reused by another nest",
         [](auto& f) {
             auto& outer = f.loop(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             f.compute(inner.root(), "x", {}, "H", {"j", "i"});
             f.compute(inner.root(), "G", {"j", "i"}, "x", {});
             auto& other = f.loop(f.root, "j", "N");
             f.compute(other.root(), "x", {}, "A", {"j"});
             f.compute(other.root(), "A", {"j"}, "x", {}, data_flow::fp_mul, "3.0");
             return std::pair{outer.element_id(), inner.element_id()};
         },
         true},
        {"for outside a map, temporary read after the nest",
         [](auto& f) {
             auto& outer = f.loop(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N");
             f.compute(inner.root(), "x", {}, "H", {"j", "i"});
             f.compute(inner.root(), "G", {"j", "i"}, "x", {});
             // Same nest as the private temporary case. The read of x after it makes the value
             // left by the nest visible, so x no longer counts as private.
             f.compute(f.root, "A", {"0"}, "x", {});
             return std::pair{outer.element_id(), inner.element_id()};
         },
         false, {Argument::array("A", "N + 1")}},
        // for i { map j { H[j][i] = H[j+1][i-1] } } reads what the previous i wrote.
        {"dependence carried by the outer for",
         [](auto& f) {
             auto& outer = f.loop(f.root, "i", lt("i", "N"), "1");
             auto& inner = f.map(outer.root(), "j", "N");
             // At i = 2, j = 0 the body reads H[1][1], which i = 1, j = 1 wrote. With j outside,
             // all of j = 0 would run before j = 1, and the read would come before the write.
             f.compute(inner.root(), "H", {"j", "i"}, "H", {"j + 1", "i - 1"}, data_flow::fp_mul,
                       "1.5");
             return std::pair{outer.element_id(), inner.element_id()};
         },
         false, {Argument::array("H", "(N + 1)*16")}},
        {"break of the inner loop",
         [](auto& f) {
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.loop(outer.root(), "j", "N");
             f.compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j"});
             // The break ends the j loop for one i. After a swap it would end the i loop instead:
             // at j = 1 the first i would cut off the others, while j = 2 would still run.
             f.builder.add_break(f.when(inner.root(), "j == 1"));
             return std::pair{outer.element_id(), inner.element_id()};
         },
         false},
        {"return from the body",
         [](auto& f) {
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.loop(outer.root(), "j", "N");
             f.compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j"});
             // When the return is reached, the original has finished the whole row i = 0. With j
             // outside, only the column j = 0 and part of j = 1 would be done.
             f.builder.add_return(f.when(inner.root(), "And(i == 1, j == 1)"), "");
             return std::pair{outer.element_id(), inner.element_id()};
         },
         false},
        {"inner bound changed by the body",
         [](auto& f) {
             f.builder.add_container("m", f.i64());
             f.assign(f.root, "m", "N");
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.loop(outer.root(), "j", "m");
             f.compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j"});
             // The header of the inner loop reads m after each decrement. With N = 4 the first i
             // runs j = 0 and 1 and leaves m = 2, and the next i runs only j = 0, so the number of
             // inner iterations depends on the order.
             f.assign(inner.root(), "m", "m - 1");
             return std::pair{outer.element_id(), inner.element_id()};
         },
         false},
        // With an inner loop that never runs the swapped nest never sets i.
        {"induction variable read after the nest",
         [](auto& f) {
             f.builder.add_container("out", types::Pointer(f.i64()), true);
             // With N = 1 the inner bound N - 1 is 0. The original outer header still moves i away
             // from 7, while the swapped nest would leave the 7 in place.
             f.assign(f.root, "i", "7");
             auto& outer = f.map(f.root, "i", "N");
             auto& inner = f.map(outer.root(), "j", "N - 1");
             f.compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j"});
             // Copies i into out[0], so that a different final value of i shows in an argument and
             // not just in a local container.
             auto& after = f.builder.add_block(f.root);
             auto& copy = f.builder.add_tasklet(after, data_flow::assign, "_out", {"_in"});
             f.builder.add_computational_memlet(after, f.builder.add_access(after, "i"), copy, "_in", {});
             f.builder.add_computational_memlet(after, copy, "_out", f.builder.add_access(after, "out"),
                                                LoopFixture::subset({"0"}));
             return std::pair{outer.element_id(), inner.element_id()};
         },
         false, {Argument::array("out", "1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto [outer, inner] = c.build(f);
        // Refused cases pass through here too, and result.applied tells whether the rewrite was
        // carried out.
        const auto result = expect_same_results(f.function, interchange(outer, inner), c.arguments);
        EXPECT_EQ(result.applied, c.applies);
    }
}

// Key "0" holds the outer loop and key "1" the inner one, each with its id and kind. Reading a
// description and writing it again must give the same JSON.
TEST_F(LoopInterchangeTest, DescriptionRoundTripsAndNamesBadElements) {
    auto& outer = map(root, "i", "N");
    auto& inner = loop(outer.root(), "j", "N");
    auto& body = compute(inner.root(), "G", {"i", "j"}, "G", {"i", "j"});
    nlohmann::json description;
    LoopInterchange(outer, inner).to_json(description);
    const std::string outer_id = std::to_string(outer.element_id());
    const std::string inner_id = std::to_string(inner.element_id());
    EXPECT_EQ(description, nlohmann::json::parse(
                               R"({"transformation_type": "LoopInterchange", "subgraph": {
        "0": {"element_id": )" + outer_id + R"(, "type": "map"},
        "1": {"element_id": )" + inner_id + R"(, "type": "for"}}})"));

    nlohmann::json again;
    LoopInterchange::from_json(builder, description).to_json(again);
    EXPECT_EQ(again, description);

    // Both ids are looked up first; the outer one is reported first.
    auto with_ids = [&](std::uint64_t outer_value, std::uint64_t inner_value) {
        // Works on a copy, so each call starts from the valid description and changes nothing but
        // the two ids.
        nlohmann::json changed = description;
        changed["subgraph"]["0"]["element_id"] = outer_value;
        changed["subgraph"]["1"]["element_id"] = inner_value;
        return changed;
    };
    const std::uint64_t block = body.element_id();
    expect_invalid([&] { LoopInterchange::from_json(builder, with_ids(9999, 8888)); },
                   "Element with ID 9999 not found.");
    // The block exists but is no loop, yet the missing inner id is what gets reported: both
    // lookups come before the check of the kinds.
    expect_invalid([&] { LoopInterchange::from_json(builder, with_ids(block, 8888)); },
                   "Element with ID 8888 not found.");
    expect_invalid([&] { LoopInterchange::from_json(builder, with_ids(block, inner.element_id())); },
                   "Element with ID " + std::to_string(block) + " is not a StructuredLoop.");
    expect_invalid([&] { LoopInterchange::from_json(builder, with_ids(outer.element_id(), block)); },
                   "Element with ID " + std::to_string(block) + " is not a StructuredLoop.");
}

}  // namespace
}  // namespace velk::transformations
