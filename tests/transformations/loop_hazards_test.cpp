/*
 * Checks the questions asked before a loop is taken apart: which jumps its body holds, whether the
 * loop variable or a written scalar is read afterwards, and whether the header depends on what the
 * body changes. Each case builds a small function in a new TransformationFixture, asks one or two
 * queries and compares the answers. No loop is rewritten here. The queries that need analyses get
 * them through the fixture's manager, after the function is complete.
 */
#include "transformations/loop_hazards.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/users.h"
#include "transformations/transformation_fixture.h"
#include "types/pointer.h"

namespace velk::transformations {
namespace {

using namespace test_support;

TEST(LoopHazards, JumpsAreSeenFromTheLoopThatHoldsThem) {
    struct Case {
        const char* name;
        std::function<void(TransformationFixture&, scf::Sequence&)> fill;
        // Cases name just the flags they expect to be set; the others keep their defaults.
        Jumps expected;
    };
    const std::vector<Case> cases = {
        {"none", [](auto& f, auto& body) { f.compute(body, "A", {"i"}, "A", {"i"}); }, {}},
        {"break in a branch", [](auto& f, auto& body) { f.builder.add_break(f.when(body, "i == 1")); },
         {.breaks = true}},
        {"continue", [](auto& f, auto& body) { f.builder.add_continue(body); }, {.continues = true}},
        {"return", [](auto& f, auto& body) { f.builder.add_return(body, ""); }, {.returns = true}},
        {"jumps of a nested while",
         [](auto& f, auto& body) {
             auto& inner = f.builder.add_while(body);
             f.builder.add_continue(f.when(inner.root(), "i == 1"));
             // Both jumps act on the inner while alone, so the outer loop's flags stay unset.
             f.builder.add_break(inner.root());
         },
         {}},
        {"return in a nested loop",
         [](auto& f, auto& body) {
             auto& inner = f.loop(body, "j", "N");
             f.builder.add_break(inner.root());
             // A return also ends the outer loop, so it is recorded, but under nested_returns and
             // not returns. The break beside it ends only the inner loop and is not recorded.
             f.builder.add_return(inner.root(), "");
         },
         {.nested_returns = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto& loop = f.loop(f.root, "i", "N");
        c.fill(f, loop.root());
        // The query takes the loop's body, not the loop, so a break placed directly in it counts
        // as belonging to the loop under test.
        const Jumps jumps = jumps_in(loop.root());
        EXPECT_EQ(jumps.breaks, c.expected.breaks);
        EXPECT_EQ(jumps.continues, c.expected.continues);
        EXPECT_EQ(jumps.returns, c.expected.returns);
        EXPECT_EQ(jumps.nested_returns, c.expected.nested_returns);
    }
}

TEST(LoopHazards, AnInductionVariableIsReadAfterItsLoopWhereItsValueReachesOutside) {
    struct Case {
        const char* name;
        std::function<scf::StructuredLoop&(TransformationFixture&)> build;
        bool read_after;
    };
    const std::vector<Case> cases = {
        {"read only inside",
         [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         false},
        {"read after", [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             f.compute(f.root, "A", {"i"}, "A", {"0"});
             return loop;
         },
         true},
        {"set again before the read", [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             // This assignment replaces the value the loop left in i, so the read below no longer
             // depends on the loop.
             f.assign(f.root, "i", "0");
             f.compute(f.root, "A", {"i"}, "A", {"0"});
             return loop;
         },
         false},
        {"another loop over the same variable", [](auto& f) -> scf::StructuredLoop& {
             auto& loop = f.loop(f.root, "i", "N");
             // The second loop's header sets i before its body reads it, so reusing the variable
             // does not count as a read of the old value.
             auto& next = f.loop(f.root, "i", "N");
             f.compute(next.root(), "A", {"i"}, "A", {"i"});
             return loop;
         },
         false},
        {"read by the enclosing loop's next iteration", [](auto& f) -> scf::StructuredLoop& {
             auto& outer = f.loop(f.root, "j", "N");
             // The read stands before the inner loop but still sees its result: in the second
             // iteration of j, i holds what the inner loop left in the first. Looking only at what
             // follows the loop would miss this.
             f.compute(outer.root(), "A", {"i"}, "A", {"0"});
             auto& loop = f.loop(outer.root(), "i", "N");
             return loop;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransformationFixture f;
        auto& loop = c.build(f);
        EXPECT_EQ(induction_variable_read_after(loop, f.manager), c.read_after);
    }
}

// A pointer to the loop variable or to a scalar the body writes may read its value anywhere,
// where no reaching definition shows it.
TEST(LoopHazards, ValuesAPointerMayReachCountAsReadAfter) {
    for (const bool pointed : {false, true}) {
        SCOPED_TRACE(pointed ? "pointed to" : "no pointer");
        TransformationFixture f;
        if (pointed) {
            // The pointer u is aimed at the loop variable i, and w at the scalar x, so each of the
            // two queries below has its own target.
            for (const auto& [pointer, target] : {std::pair{"u", "i"}, std::pair{"w", "x"}}) {
                const types::IType& type = f.function.type(target);
                f.builder.add_container(pointer, types::Pointer(type));
                scf::Block& block = f.builder.add_block(f.root);
                f.builder.add_reference_memlet(block, f.builder.add_access(block, target),
                                               f.builder.add_access(block, pointer), {}, type);
            }
        }
        auto& loop = f.loop(f.root, "i", "N");
        // The body writes x before reading it and nothing after the loop uses x or i, so the
        // pointers alone make the expected answers differ.
        f.compute(loop.root(), "x", {}, "A", {"i"});
        f.compute(loop.root(), "A", {"i"}, "x", {});
        EXPECT_EQ(induction_variable_read_after(loop, f.manager), pointed);
        EXPECT_EQ(written_value_read_after(loop.root(), "x", f.manager), pointed);
    }
}

TEST(LoopHazards, AHeaderReadsWhatItsBodyWritesOrMoves) {
    TransformationFixture f;
    f.builder.add_container("m", f.i64());
    auto& loop = f.loop(f.root, "i", "m");
    f.compute(loop.root(), "A", {"i"}, "A", {"i"});
    auto& users = f.manager.get<analysis::Users>();
    // The body writes A, while the bound is read from m, so the header sees no change.
    EXPECT_FALSE(header_reads_changes_of(loop, loop.root(), users));

    // A second fixture keeps this loop apart from the analysis already taken for the first
    // function.
    TransformationFixture g;
    g.builder.add_container("m", g.i64());
    auto& changing = g.loop(g.root, "i", "m");
    g.assign(changing.root(), "m", "m - 1");
    // The users are fetched only after the assignment to m is in place, so the analysis includes
    // that write.
    EXPECT_TRUE(header_reads_changes_of(changing, changing.root(), g.manager.get<analysis::Users>()));
}

}  // namespace
}  // namespace velk::transformations
