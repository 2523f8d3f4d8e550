/*
 * Checks the rewriting that sends a loop's accesses to one container through a local, with copies
 * before and after the loop. Several tests build a small function in the fixture, pass the rewrite
 * from stage to expect_same_results, and then read the rewritten root by position, so the order
 * copy-in, loop, copy-out is part of what they assert. A table of cases asks can_be_applied
 * directly and runs the comparison just for the cases marked for it. Loops are found again in the
 * rewritten function by element id. The last tests cover the JSON description and the symbolic
 * iteration count.
 */
#include "transformations/out_local_storage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "transformations/transformation_exceptions.h"
#include "transformations/transformation_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;

// The loop travels as an id and is looked up in the builder the rewrite receives, so the lambda
// holds no reference into the fixture's own function. Both captures are copies and outlive the
// call.
Rewrite stage(std::uint64_t loop, const std::string& container) {
    return applying([loop, container](builder::StructuredVELKBuilder& b) {
        return OutLocalStorage(loop_at(b, loop), container);
    });
}

// The name the tests expect for the local that replaces A. It has to be free beforehand: the case
// "local name taken" declares it first and expects a refusal.
const std::string local_A = "__tovan_out_local_storage_A";

struct OutLocalStorageTest : ::testing::Test, TransformationFixture {
    // The access nodes of a block's graph, by container.
    static std::vector<std::string> accessed(const scf::Block& block) {
        // Names come in the order of the graph's nodes and repeats are kept, so a block that reads
        // and writes one container lists it twice.
        std::vector<std::string> names;
        for (const data_flow::DataFlowNode& node : block.dataflow().nodes()) {
            // A ConstantNode passes the AccessNode cast as well, so without the second test a
            // literal operand would be listed among the containers.
            if (auto* access = dynamic_cast<const data_flow::AccessNode*>(&node);
                access && !dynamic_cast<const data_flow::ConstantNode*>(access)) {
                names.push_back(access->data());
            }
        }
        return names;
    }
};

// A[j] in a loop over i: one scalar, copied in before and out after.
TEST_F(OutLocalStorageTest, AnIndexFreeOfTheLoopIsStagedInAScalar) {
    // j is set before the loop and not written in it, so A[j] is the same element on each
    // iteration. With j = 2 the three elements passed below are just enough.
    assign(root, "j", "2");
    auto& loop = this->loop(root, "i", "10");
    auto& body = compute(loop.root(), "A", {"j"}, "A", {"j"}, data_flow::fp_mul, "1.5");
    const auto result = expect_same_results(function, stage(loop.element_id(), "A"),
                                            {Argument::array("A", "3")});
    ASSERT_TRUE(result.applied);

    const auto& after = result.rewritten->root();
    // An ASSERT, because the lines after it index the root by position and would reach past its
    // end if a copy were absent.
    ASSERT_EQ(after.size(), 4u);  // j = 2, copy-in, loop, copy-out: a loop that surely runs
    // The order of the names gives the direction of the copy: A first is the copy-in, the local
    // first, at index 3, is the copy-out.
    EXPECT_EQ(accessed(dynamic_cast<const scf::Block&>(after.at(1).first)),
              (std::vector<std::string>{"A", local_A}));
    EXPECT_EQ(after.at(2).first.element_id(), loop.element_id());
    EXPECT_EQ(accessed(dynamic_cast<const scf::Block&>(after.at(3).first)),
              (std::vector<std::string>{local_A, "A"}));
    EXPECT_EQ(result.rewritten->type(local_A), f64());
    const auto& staged = dynamic_cast<const scf::Block&>(
        *dynamic_cast<const scf::Block*>(&dynamic_cast<const scf::StructuredLoop&>(after.at(2).first)
                                              .root()
                                              .at(0)
                                              .first));
    // The block keeps its id: its accesses are redirected in place and no new block takes over the
    // computation.
    EXPECT_EQ(staged.element_id(), body.element_id());
    // Both the read and the write must have moved to the local. If one still named A, the copy-out
    // would overwrite its result or the read would miss earlier updates.
    EXPECT_EQ(accessed(staged), (std::vector<std::string>{local_A, local_A}));
    // The local is a plain scalar here, so no edge may carry an index any more, the former [j]
    // included.
    for (const data_flow::Memlet& memlet : staged.dataflow().edges()) {
        EXPECT_TRUE(memlet.subset().empty());
    }
}

// Afterwards dead control flow goes and nested sequences are flattened: the empty block beside
// the loop disappears, and the copies and the loop stand in the root.
TEST_F(OutLocalStorageTest, TheSurroundingControlFlowIsTidiedAfterwards) {
    assign(root, "j", "2");
    // The root starts with two children, the assignment and this sequence. It ends with four
    // because the sequence is dissolved and its loop and copies move up.
    auto& nested = builder.add_sequence(root);
    builder.add_block(nested);
    auto& loop = this->loop(nested, "i", "10");
    compute(loop.root(), "A", {"j"}, "A", {"j"}, data_flow::fp_mul, "1.5");
    const auto result = expect_same_results(function, stage(loop.element_id(), "A"),
                                            {Argument::array("A", "3")});
    ASSERT_TRUE(result.applied);
    const auto& after = result.rewritten->root();
    ASSERT_EQ(after.size(), 4u);  // j = 2, copy-in, loop, copy-out
    // The loop's id is unchanged although its parent is now the root, so an id taken before the
    // rewrite still finds it.
    EXPECT_EQ(after.at(2).first.element_id(), loop.element_id());
    EXPECT_NE(dynamic_cast<const scf::Block*>(&after.at(1).first), nullptr);
    EXPECT_NE(dynamic_cast<const scf::Block*>(&after.at(3).first), nullptr);
}

// Under a loop that may not run, A[N - 1] is out of bounds exactly when it does not: the
// copies stand under the loop's first test.
TEST_F(OutLocalStorageTest, TheScalarCopiesOfAnEmptyLoopTouchNothing) {
    // With N = 0 this makes j = -1, and an unguarded copy-in would read A[-1]. With N of 1 or more
    // the loop runs and j is the last valid index.
    assign(root, "j", "N - 1");
    auto& loop = this->loop(root, "i", "N");
    compute(loop.root(), "A", {"j"}, "A", {"j"});
    const auto result = expect_same_results(function, stage(loop.element_id(), "A"));
    ASSERT_TRUE(result.applied);
    const auto& after = result.rewritten->root();
    ASSERT_EQ(after.size(), 4u);
    // Indices 1 and 3 are the copy-in and the copy-out. Each has a single branch, so nothing
    // happens when the test fails.
    for (std::size_t index : {1u, 3u}) {
        const auto& guard = dynamic_cast<const scf::IfElse&>(after.at(index).first);
        ASSERT_EQ(guard.size(), 1u);
        // This is the loop's condition i < N with i replaced by its start 0. The expected text
        // goes through the parser too, so the comparison does not hang on how the condition was
        // spelled.
        EXPECT_EQ(text(guard.at(0).second), parsed("0 < N"));
    }
}

// A[i] in a loop over i from 2 below 10: a local array of 8, indexed from the start.
TEST_F(OutLocalStorageTest, AnIndexOfTheLoopIsStagedInAnArrayFromTheLoopsStart) {
    // The local's size is the bound less the start, 10 - 2 = 8, although A itself needs ten
    // elements.
    auto& loop = this->loop(root, "i", lt("i", "10"), "2");
    compute(loop.root(), "A", {"i"}, "A", {"i"}, data_flow::fp_mul, "3.0");
    const auto result = expect_same_results(function, stage(loop.element_id(), "A"),
                                            {Argument::array("A", "10")});
    ASSERT_TRUE(result.applied);

    const StructuredVELK& f = *result.rewritten;
    EXPECT_EQ(f.type(local_A), types::Array(f64(), n(8)));
    EXPECT_EQ(f.type("__tovan_out_local_storage_i"), i64());
    // No assignment precedes the loop in this function, so the root holds just the two copy loops
    // with the staged loop between them.
    ASSERT_EQ(f.root().size(), 3u);
    for (std::size_t index : {0u, 2u}) {
        const auto& copy = dynamic_cast<const scf::For&>(f.root().at(index).first);
        EXPECT_EQ(copy.indvar()->get_name(), "__tovan_out_local_storage_i");
        // The copies start where the loop does. Their variable indexes A directly and the local
        // less 2, so A[2] pairs with slot 0 and A[9] with slot 7.
        EXPECT_EQ(text(copy.init()), "2");
        const auto& block = dynamic_cast<const scf::Block&>(copy.root().at(0).first);
        for (const data_flow::Memlet& memlet : block.dataflow().edges()) {
            const std::string index_text = text(memlet.subset().at(0));
            // Either index is accepted on either edge; which of the two belongs to A and which to
            // the local is left to the comparison of results above.
            EXPECT_TRUE(index_text == parsed("__tovan_out_local_storage_i") ||
                        index_text == parsed("__tovan_out_local_storage_i - 2"))
                << index_text;
        }
    }
    const auto& body = dynamic_cast<const scf::Block&>(
        dynamic_cast<const scf::For&>(f.root().at(1).first).root().at(0).first);
    for (const data_flow::Memlet& memlet : body.dataflow().edges()) {
        // An edge without a subset has no index to compare and is passed over. The others must
        // have been shifted by the start: i = 9 now reaches slot 7 of 8.
        if (!memlet.subset().empty()) EXPECT_EQ(text(memlet.subset()[0]), parsed("i - 2"));
    }
}

// What may be staged. Refusals never throw; where staging applies, and where a refused case
// would change results or touch memory it must not, the result is compared with the compiled
// original (the sanitizer build sees the out-of-bounds cases).
TEST_F(OutLocalStorageTest, StagesOnlyAccessesThatRunOnEveryIteration) {
    // Each case states the expected answer of can_be_applied. With compare set, the rewrite is
    // also run on the given arguments and must report the same answer through applied.
    struct Case {
        const char* name;
        // Builds the function and returns the loop to stage "A" in.
        std::function<scf::StructuredLoop&(TransformationFixture&)> build;
        bool applies;
        bool compare = false;
        std::vector<Argument> arguments = {};
    };
    // By default i runs from 0 below 10 in the root. Cases override the condition, start or update
    // to reach one particular refusal or limit.
    auto counted = [](TransformationFixture& f, const char* condition = "i < 10",
                      const char* init = "0", const char* update = "") -> scf::StructuredLoop& {
        return f.loop(f.root, "i", TransformationFixture::condition_of(condition), init, update);
    };
    const std::vector<Argument> ten = {Argument::array("A", "10")};
    const std::vector<Case> cases = {
        {"no access", [&](auto& f) -> scf::StructuredLoop& {
             // The loop touches B alone, so there is nothing of A to stage.
             auto& loop = counted(f);
             f.compute(loop.root(), "B", {"i"}, "B", {"i"});
             return loop;
         }, false},
        {"two indices", [&](auto& f) -> scf::StructuredLoop& {
             // The accesses differ, one at i and one at i + 1, so no single index into a local
             // stands for both.
             auto& loop = counted(f);
             f.compute(loop.root(), "A", {"i"}, "A", {"i + 1"});
             return loop;
         }, false},
        {"one node read at two indices", [&](auto& f) -> scf::StructuredLoop& {
             auto& loop = counted(f);
             auto& block = f.builder.add_block(loop.root());
             // One access node feeds both operands, each edge with its own subset. A check that
             // looked at one edge per node would miss that the indices differ.
             auto& in = f.builder.add_access(block, "A");
             auto& add = f.builder.add_tasklet(block, data_flow::fp_add, "_out", {"_a", "_b"});
             f.builder.add_computational_memlet(block, in, add, "_a", LoopFixture::subset({"i"}));
             f.builder.add_computational_memlet(block, in, add, "_b", LoopFixture::subset({"i + 1"}));
             f.builder.add_computational_memlet(block, add, "_out", f.builder.add_access(block, "B"),
                                                LoopFixture::subset({"i"}));
             return loop;
         }, false},
        {"index written in the body", [&](auto& f) -> scf::StructuredLoop& {
             auto& loop = counted(f);
             // k changes on each iteration, so its value before the loop says nothing about which
             // element the body uses, and a copy-in placed there would read the wrong one.
             f.assign(loop.root(), "k", "i");
             f.compute(loop.root(), "A", {"k"}, "A", {"k"});
             return loop;
         }, false},
        {"array form with a symbolic bound", [&](auto& f) -> scf::StructuredLoop& {
             // The index follows the loop, which calls for an array, and N - 0 is no constant to
             // size it with.
             auto& loop = counted(f, "i < N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         }, false},
        {"stepping by 2", [&](auto& f) -> scf::StructuredLoop& {
             // i takes 1, 3, 5, 7 and 9, so offsets from the start reach 8. An array sized by the
             // distance 10 - 1 = 9 holds them; one sized by the five iterations would not.
             auto& loop = counted(f, "i < 10", "1", "i + 2");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"}, data_flow::fp_mul, "2.0");
             return loop;
         }, true, true, ten},
        {"largest local array", [&](auto& f) -> scf::StructuredLoop& {
             // 8192 elements of 8 bytes are 64 KiB. Together with the next case, one element
             // larger, this fixes the limit from both sides.
             auto& loop = counted(f, "i < 8192");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         }, true},
        // i < 10^8 would put 800 MB on the stack.
        {"local array above the limit", [&](auto& f) -> scf::StructuredLoop& {
             auto& loop = counted(f, "i < 8193");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         }, false},
        // Counting down by a mirrored bound: the distance to the bound is negative.
        {"mirrored loop", [&](auto& f) -> scf::StructuredLoop& {
             // i runs from 9 down to 0, and -1 - 9 = -10 cannot be an array's size.
             auto& loop = counted(f, "-1 < i", "9", "i - 1");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         }, false, true, ten},
        {"empty loop", [&](auto& f) -> scf::StructuredLoop& {
             // The loop starts beyond its bound and never runs; the distance is 3 - 5 = -2.
             auto& loop = counted(f, "i < 3", "5");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         }, false, true, ten},
        // if (j < N) A[j] += 1 with j out of bounds: copied in and out unconditionally.
        {"access under an if-else", [&](auto& f) -> scf::StructuredLoop& {
             // j < N is false for this j, so the function as built never touches A[N + 5], whereas
             // a copy-in before the loop would read it.
             f.assign(f.root, "j", "N + 5");
             auto& loop = counted(f);
             f.compute(f.when(loop.root(), "j < N"), "A", {"j"}, "A", {"j"});
             return loop;
         }, false, true},
        {"access in a while", [&](auto& f) -> scf::StructuredLoop& {
             f.assign(f.root, "j", "N + 5");
             auto& loop = counted(f);
             auto& inner = f.builder.add_while(f.when(loop.root(), "j < N"));
             f.compute(inner.root(), "A", {"j"}, "A", {"j"});
             // Without the break the while would not end. The access still depends on j < N, which
             // does not hold here, so it is not certain to run.
             f.builder.add_break(inner.root());
             return loop;
         }, false},
        {"access in a nested loop", [&](auto& f) -> scf::StructuredLoop& {
             // With N = 0 the outer loop runs ten times and the inner one not at all, so A[-1] is
             // never touched, though copies around the outer loop would touch it.
             f.assign(f.root, "j", "N - 1");
             auto& loop = counted(f);
             auto& inner = f.loop(loop.root(), "k", "N");
             f.compute(inner.root(), "A", {"j"}, "A", {"j"});
             return loop;
         }, false, true},
        {"access after a continue", [&](auto& f) -> scf::StructuredLoop& {
             f.assign(f.root, "j", "N + 5");
             auto& loop = counted(f);
             // N <= j holds for j = N + 5, so each iteration leaves here and the access that
             // follows is not reached.
             f.builder.add_continue(f.when(loop.root(), "N <= j"));
             f.compute(loop.root(), "A", {"j"}, "A", {"j"});
             return loop;
         }, false, true},
        {"access before a break", [&](auto& f) -> scf::StructuredLoop& {
             auto& loop = counted(f, "i < N");
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             f.builder.add_break(f.when(loop.root(), "i == 2"));
             return loop;
         }, false},
        // The Return skips the copy-out: A[0] would keep its old value.
        {"access before a return", [&](auto& f) -> scf::StructuredLoop& {
             auto& loop = counted(f, "i < N");
             f.compute(loop.root(), "A", {"0"}, "A", {"0"});
             // The return comes after the access, so at i = 2 three updates have been made that
             // would exist in the local alone.
             f.builder.add_return(f.when(loop.root(), "i == 2"), "");
             return loop;
         }, false, true, {Argument::array("A", "1")}},
        // p = &A[0] before the loop, then A[0] and p[0] in it: the alias bypasses the copy.
        {"view of the container", [&](auto& f) -> scf::StructuredLoop& {
             auto& view = f.builder.add_block(f.root);
             f.builder.add_reference_memlet(view, f.builder.add_access(view, "A"),
                                            f.builder.add_access(view, "p"),
                                            LoopFixture::subset({"0"}), types::Pointer(f.f64()));
             auto& loop = counted(f, "i < N");
             f.compute(loop.root(), "A", {"0"}, "A", {"0"});
             f.compute(loop.root(), "p", {"0"}, "p", {"0"}, data_flow::fp_mul, "2.0");
             return loop;
         }, false, true, {Argument::array("A", "1")}},
        // A[0] += 1 and then A = &B[0]: later iterations work on B.
        {"move of the container", [&](auto& f) -> scf::StructuredLoop& {
             auto& loop = counted(f, "i < N");
             f.compute(loop.root(), "A", {"0"}, "A", {"0"});
             // This changes the pointer A itself. After one iteration a copy-out through A would
             // write into B and leave the first array without its update.
             auto& move = f.builder.add_block(loop.root());
             f.builder.add_reference_memlet(move, f.builder.add_access(move, "B"),
                                            f.builder.add_access(move, "A"),
                                            LoopFixture::subset({"0"}), types::Pointer(f.f64()));
             return loop;
         }, false, true, {Argument::array("A", "1"), Argument::array("B", "1")}},
        // The transition after the loop runs before the copy-out.
        {"transition after the loop moves the index", [&](auto& f) -> scf::StructuredLoop& {
             f.assign(f.root, "j", "0");
             auto& loop = counted(f, "i < N");
             // Index 1 is the loop, after the assignment to j at index 0. Its transition sets j =
             // 1, so a copy-out would write A[1] where the loop worked on A[0]; the array of two
             // keeps that wrong write in bounds and visible.
             f.root.at(1).second.assignments().insert({s("j"), n(1)});
             f.compute(loop.root(), "A", {"j"}, "A", {"j"});
             return loop;
         }, false, true, {Argument::array("A", "2")}},
        // A use that is no access node: the staged symbol k read by a transition in the body.
        {"use without a subset", [&](auto& f) -> scf::StructuredLoop& {
             f.builder.add_container("n_out", types::Pointer(f.i64()), true);
             auto& loop = counted(f, "i < N");
             // k occurs in a transition's assignments and on no memlet, so there is no access node
             // to redirect and no index to compare.
             f.builder.add_block(loop.root(), {{s("k"), symbolic::parse("k + 1")}});
             return loop;
         }, false},
        {"local name taken", [&](auto& f) -> scf::StructuredLoop& {
             f.builder.add_container(local_A, f.f64());
             auto& loop = counted(f);
             f.compute(loop.root(), "A", {"0"}, "A", {"0"});
             return loop;
         }, false, true, {Argument::array("A", "1")}},
        {"copy variable taken", [&](auto& f) -> scf::StructuredLoop& {
             // The copy loops need this variable only in the array form, which is why the access
             // is at i and not at a fixed index as in the case above.
             f.builder.add_container("__tovan_out_local_storage_i", f.i64());
             auto& loop = counted(f);
             f.compute(loop.root(), "A", {"i"}, "A", {"i"});
             return loop;
         }, false, true, ten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps containers and taken names from leaking into the
        // next. The loop reference lives no longer than it does.
        TransformationFixture f;
        auto& loop = c.build(f);
        const std::string container = std::string(c.name) == "use without a subset" ? "k" : "A";
        // Declared outside so that the value assigned within the macro can be read after it; a
        // throw fails the test and leaves the answer false.
        bool answer = false;
        EXPECT_NO_THROW(answer = OutLocalStorage(loop, container).can_be_applied(f.builder, f.manager));
        EXPECT_EQ(answer, c.applies);
        if (!c.compare) continue;
        EXPECT_EQ(expect_same_results(f.function, stage(loop.element_id(), container), c.arguments)
                      .applied,
                  c.applies);
    }
}

// Pointer(Array(Float, 4)) indexed [i] is four floats; one float would hold one of them.
TEST_F(OutLocalStorageTest, RefusesAnElementThatIsNoScalar) {
    const types::Scalar f32(types::PrimitiveType::Float);
    const types::Array quad(f32, n(4));
    builder.add_container("V", types::Pointer(quad), true);
    builder.add_container("W", types::Pointer(quad), true);
    auto& loop = this->loop(root, "i", "10");
    auto& block = builder.add_block(loop.root());
    auto& copy = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    // The base type is given explicitly, so the single index [i] stops at an element that is
    // itself an array of four floats.
    builder.add_computational_memlet(block, builder.add_access(block, "V"), copy, "_in",
                                     subset({"i"}), types::Pointer(quad));
    builder.add_computational_memlet(block, copy, "_out", builder.add_access(block, "W"),
                                     subset({"i"}), types::Pointer(quad));
    EXPECT_FALSE(OutLocalStorage(loop, "V").can_be_applied(builder, manager));
}

// The round trip compares JSON with JSON: a description read back through the builder must write
// the same loop id, loop type and container.
TEST_F(OutLocalStorageTest, DescriptionRoundTripsAndNamesBadElements) {
    auto& loop = map(root, "i", "N");
    auto& block = compute(loop.root(), "A", {"i"}, "A", {"i"});
    nlohmann::json description;
    OutLocalStorage(loop, "A").to_json(description);
    EXPECT_EQ(description, nlohmann::json::parse(R"({"transformation_type": "OutLocalStorage",
        "subgraph": {"0": {"element_id": )" + std::to_string(loop.element_id()) +
                                                  R"(, "type": "map"}}, "container": "A"})"));
    nlohmann::json again;
    OutLocalStorage::from_json(builder, description).to_json(again);
    EXPECT_EQ(again, description);

    // The id is that of a real block, so the lookup succeeds and the refusal comes from the kind
    // of element found.
    nlohmann::json not_a_loop = description;
    not_a_loop["subgraph"]["0"]["element_id"] = block.element_id();
    expect_error<InvalidTransformationDescriptionException>(
        [&] { OutLocalStorage::from_json(builder, not_a_loop); },
        "Element with ID " + std::to_string(block.element_id()) + " is not a StructuredLoop.");
    nlohmann::json without_container = description;
    without_container.erase("container");
    expect_error<InvalidTransformationDescriptionException>(
        [&] { OutLocalStorage::from_json(builder, without_container); },
        "Transformation description is missing the key \"container\".");
    // A key that is present but of the wrong type gives the JSON library's own type_error, not the
    // description exception used for an absent key.
    description["container"] = 7;
    EXPECT_THROW(OutLocalStorage::from_json(builder, description), nlohmann::json::type_error);
}

}  // namespace
}  // namespace velk::transformations

namespace velk {
namespace {

using namespace test_support;

// The count is the bound less the start where that is constant: 10 - 2 = 8, and (N + 4) - N = 4
// because N cancels. For And(i < 10, i < N) it is 10 even if N is smaller, so it is an upper limit
// on the iterations, not their exact number. Bounds written with <= give no count.
TEST(IterationCount, IsTheDistanceToTheFirstConstantBound) {
    struct Case {
        const char* condition;
        const char* init;
        const char* count;  // "" for none
    };
    const std::vector<Case> cases = {
        {"i < 10", "0", "10"},
        {"i < 10", "2", "8"},
        {"i < N + 4", "N", "4"},
        {"i < N", "0", ""},
        {"And(i < 10, i < N)", "0", "10"},
        {"i <= 9", "0", ""},
        {"And(i < N, i <= 9)", "0", ""},
        // The mirrored form counts down to its bound: no count.
        {"-1 < i", "9", ""},
        {"i != 10", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        TransformationFixture f;
        auto& loop = f.loop(f.root, "i", TransformationFixture::condition_of(c.condition), c.init);
        // An absent count prints as "<empty>", which the cases write as an empty string.
        EXPECT_EQ(text(get_iteration_count(loop)), *c.count ? parsed(c.count) : "<empty>");
    }
}

}  // namespace
}  // namespace velk
