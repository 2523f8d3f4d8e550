#include "passes/for2map_pass.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "library_nodes/stdlib/memset_node.h"
#include "pass_fixture.h"
#include "passes/loop_normalization.h"
#include "passes/pipeline.h"
#include "support/differential_test.h"
#include "support/either_sign_step.h"
#include "support/maps_backwards.h"
#include "symbolic/conjunctive_normal_form.h"

namespace velk::test_support {
namespace {

using passes::For2MapPass;

// void f(int64* A, int64* B, int64 n) with int64 locals i, j, s, t, go and an untyped pointer p.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("B", ptr(i64()));
        arg("n", i64());
        for (const char* name : {"i", "j", "s", "t", "go"}) local(name, i64());
        local("p", types::Pointer());
    }
    scf::For& loop(scf::Sequence& parent, const char* v = "i", const std::string& bound = "n",
                   const std::string& update = "", const scf::Assignments& after = {}) {
        const std::string next = update.empty() ? std::string(v) + " + 1" : update;
        return b.add_for(parent, sym(v), symbolic::Lt(sym(v), ex(bound)), num(0), ex(next), after);
    }
    // B[i] = A[i] + 1.
    void copy(scf::Sequence& body, const char* v = "i") {
        const std::string index = std::string("[") + v + "]";
        compute(body, "B" + index, df::int_add, {"A" + index, "1"});
    }
};

// For-to-map conversion, then every Map backwards.
bool convert_and_reverse(builder::StructuredVELKBuilder& b, analysis::AnalysisManager& am) {
    if (!For2MapPass().run(b, am, false)) return false;
    run_maps_backwards(b);
    return true;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;  // "" when unchanged
    bool terminates = true;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"independent iterations", [](Fixture& t) { t.copy(t.loop(t.root).root()); },
         "[Map i[BB]]"},
        {"two nested loops, both converted",
         [](Fixture& t) {
             auto& outer = t.loop(t.root, "i", "2").root();
             t.compute(t.loop(outer, "j").root(), "B[2 * j + i]", df::int_add,
                       {"A[2 * j + i]", "1"});
         },
         "[Map i[Map j[BB]]]"},
        {"a continue, and a break of a nested loop",
         [](Fixture& t) {
             auto& body = t.loop(t.root).root();
             t.assign(body, "t", "A[i]");
             t.b.add_continue(t.b.add_case(t.b.add_if_else(body), cond("t < 0")));
             t.copy(body);
             t.b.add_break(t.b.add_while(body).root());
         },
         "[Map i[Bt, If(t < 0: [Continue]), BB, While[Break]]]"},
        {"two nests sharing their variables and temporary, both converted",
         [](Fixture& t) {
             for (const auto& [from, to] : {std::pair{"A", "B"}, std::pair{"B", "A"}}) {
                 auto& outer = t.loop(t.root, "i", "2").root();
                 auto& inner = t.loop(outer, "j").root();
                 t.assign(inner, "t", std::string(from) + "[2 * j + i]");
                 t.compute(inner, std::string(to) + "[2 * j + i]", df::int_add, {"t", "1"});
             }
         },
         "[Map i[Map j[Bt, BB]], Map i[Map j[Bt, BA]]]"},
        {"a temporary read after the loop",
         [](Fixture& t) {
             auto& body = t.loop(t.root).root();
             t.assign(body, "t", "A[i]");
             t.compute(body, "B[i]", df::int_add, {"t", "1"});
             t.assign(t.root, "B[0]", "t");
         },
         ""},
        {"an outside scalar set to a constant",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("s"), num(0)}});
             auto& body = t.loop(t.root).root();
             t.assign(body, "t", "A[i]");
             t.b.add_block(t.b.add_case(t.b.add_if_else(body), cond("t < 0")),
                           {{sym("s"), num(1)}});
             t.assign(t.root, "B[0]", "s");
         },
         "[b {s = 0}, Map i[Bt, If(t < 0: [b {s = 1}])], BB]"},
        {"only Maps and Whiles",
         [](Fixture& t) {
             auto& map = t.b.add_map(t.root, sym("i"), cond("i < n"), num(0), ex("i + 1"),
                                     scf::ScheduleType_Sequential::create());
             t.copy(map.root());
             t.b.add_break(t.b.add_while(t.root).root());
         },
         ""},
        {"counting down", [](Fixture& t) { t.copy(t.loop(t.root, "i", "n", "i - 1").root()); }, "",
         false},
        // Not monotonic: the step's sign is known only at run time.
        {"a step of either sign",
         [](Fixture& t) {
             t.copy(t.b.add_for(t.root, sym("i"), either_sign_condition(sym("i"), ex("2*n"), sym("n")),
                                num(0), ex("i + n"))
                        .root());
         },
         ""},
        {"a return in a nested branch",
         [](Fixture& t) {
             auto& body = t.loop(t.root).root();
             t.copy(body);
             auto& inner = t.loop(body, "j", "2").root();
             t.b.add_return(t.b.add_case(t.b.add_if_else(inner), cond("n < 0")), "");
         },
         ""},
        {"a side effect in a nested block",
         [](Fixture& t) {
             auto& body = t.loop(t.root).root();
             t.copy(body);
             auto& inner = t.loop(body, "j", "2").root();
             scf::Block& block = t.b.add_block(inner);
             auto& fill =
                 t.b.add_library_node<stdlib::MemsetNode>(block, DebugInfo(), num(0), num(8));
             t.b.add_computational_memlet(block, fill, "_ptr", t.b.add_access(block, "B"), {},
                                          ptr(i64()));
         },
         ""},
        {"a break of the loop",
         [](Fixture& t) {
             auto& body = t.loop(t.root).root();
             t.copy(body);
             t.assign(body, "t", "A[i]");
             t.b.add_break(t.b.add_case(t.b.add_if_else(body), cond("5 < t")));
         },
         ""},
        {"a sum into an outside scalar",
         [](Fixture& t) {
             t.assign(t.root, "s", "0");
             t.compute(t.loop(t.root).root(), "s", df::int_add, {"s", "A[i]"});
             t.assign(t.root, "B[0]", "s");
         },
         ""},
        {"an outside scalar set to the induction variable",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("s"), num(0)}});
             t.b.add_block(t.loop(t.root).root(), {{sym("s"), sym("i")}});
             t.assign(t.root, "B[0]", "s");
         },
         ""},
        {"an outside scalar written by data flow",
         [](Fixture& t) {
             t.assign(t.root, "s", "0");
             t.assign(t.loop(t.root).root(), "s", "1");
             t.assign(t.root, "B[0]", "s");
         },
         ""},
        {"a pointer from outside advanced in the body",
         [](Fixture& t) {
             scf::Block& start = t.b.add_block(t.root);
             t.b.add_reference_memlet(start, t.b.add_access(start, "A"), t.b.add_access(start, "p"),
                                      {num(0)}, ptr(i64()));
             auto& body = t.loop(t.root).root();
             scf::Block& read = t.b.add_block(body);
             auto& tasklet = t.b.add_tasklet(read, df::assign, "_out", {"_in0"});
             t.b.add_computational_memlet(read, t.b.add_access(read, "p"), tasklet, "_in0",
                                          {num(0)}, ptr(i64()));
             t.b.add_computational_memlet(read, tasklet, "_out", t.b.add_access(read, "B"),
                                          {sym("i")}, ptr(i64()));
             scf::Block& advance = t.b.add_block(body);
             t.b.add_memlet(advance, t.b.add_access(advance, "p"), "void",
                            t.b.add_access(advance, "p"), "ref", {num(8)},
                            ptr(scalar(types::PrimitiveType::Int8)));
         },
         ""},
        {"a header that reads what the body writes",
         [](Fixture& t) {
             t.b.add_block(t.root, {{sym("go"), num(1)}});
             auto& body =
                 t.b.add_for(t.root, sym("i"), symbolic::And(cond("i < n"), cond("0 < go")), num(0),
                             ex("i + 1"))
                     .root();
             t.copy(body);
             t.assign(body, "t", "A[i]");
             t.b.add_block(t.b.add_case(t.b.add_if_else(body), cond("5 < t")),
                           {{sym("go"), num(0)}});
         },
         ""},
    };
    return table;
}

TEST(For2MapPassTest, ConvertsIndependentLoops) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        t.f.validate();
        const std::string before = shape(t.root);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(For2MapPass().run(t.b, am, false), !c.after.empty());
        EXPECT_EQ(shape(t.root), c.after.empty() ? before : c.after);
        t.f.validate();
    }
}

// The converted loops give the same results run backwards; the refused ones, converted,
// would not (a break, a header that the body changes), or are refused before that.
TEST(For2MapPassTest, ConvertedLoopsRunInAnyOrder) {
    for (const Case& c : cases()) {
        if (!c.terminates) continue;
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        EXPECT_EQ(expect_same_results(
                      *f, convert_and_reverse,
                      {Argument::array("A", "2 * size + 1"), Argument::array("B", "2 * size + 1")})
                      .applied,
                  !c.after.empty());
    }
}

// Rows (or columns) of a symbolic length m, as a flattened 2-D array is written: the inner
// bound keeps the rows apart, so the outer loop is a Map too. Each element gets a value of its
// row (A[i] + 1), so rows that met would differ run backwards. Empty rows (m = 0), one column and one
// row are among the grids.
TEST(For2MapPassTest, NestOverRowsOfSymbolicLength) {
    for (const char* index : {"m*i + j", "i + n*j"}) {
        SCOPED_TRACE(index);
        Fixture t;
        t.arg("m", i64());
        auto& outer = t.loop(t.root).root();
        const std::string at = std::string("[") + index + "]";
        t.compute(t.loop(outer, "j", "m").root(), "B" + at, df::int_add, {"A[i]", "1"});
        auto f = t.take();
        for (const auto& [rows, columns] : std::vector<std::pair<const char*, const char*>>{
                 {"size", "size + 2"}, {"size + 1", "0"}, {"size", "1"}, {"1", "size + 3"}}) {
            SCOPED_TRACE(std::string("n = ") + rows + ", m = " + columns);
            const auto result = expect_same_results(
                *f, convert_and_reverse,
                {Argument::value("n", rows), Argument::value("m", columns),
                 Argument::array("A", "n"), Argument::array("B", "n*m")});
            ASSERT_TRUE(result.applied);
            EXPECT_EQ(shape(result.rewritten->root()), "[Map i[Map j[BB]]]");
        }
    }
}

// A triangle of a square array, j <= i < n: only the enclosing loop's bound keeps j below the
// row length n, and with it the rows apart, so the outer loop is a Map as well.
TEST(For2MapPassTest, TriangularNest) {
    Fixture t;
    auto& outer = t.loop(t.root).root();
    t.compute(t.loop(outer, "j", "i + 1").root(), "B[n*i + j]", df::int_add, {"A[i]", "1"});
    auto f = t.take();
    for (const char* rows : {"size", "1", "0"}) {
        SCOPED_TRACE(std::string("n = ") + rows);
        const auto result = expect_same_results(
            *f, convert_and_reverse,
            {Argument::value("n", rows), Argument::array("A", "n"), Argument::array("B", "n*n")});
        ASSERT_TRUE(result.applied);
        EXPECT_EQ(shape(result.rewritten->root()), "[Map i[Map j[BB]]]");
    }
}

// A square array's diagonal, its row to the right and its column below, as a symmetric
// matrix is filled: the diagonal n*i + i is column i of row i, so no two rows meet and the
// outer loop is a Map. Each write has its own value, so a collision would differ run backwards.
TEST(For2MapPassTest, DiagonalBesideItsRowAndColumn) {
    Fixture t;
    auto& outer = t.loop(t.root).root();
    t.compute(outer, "B[n*i + i]", df::int_add, {"A[i]", "1"});
    auto& inner = t.b.add_for(outer, sym("j"), cond("j < n"), ex("i + 1"), ex("j + 1")).root();
    t.compute(inner, "B[n*i + j]", df::int_add, {"A[j]", "2"});
    t.compute(inner, "B[n*j + i]", df::int_add, {"A[i]", "3"});
    auto f = t.take();
    for (const char* rows : {"size", "2", "1", "0"}) {
        SCOPED_TRACE(std::string("n = ") + rows);
        const auto result = expect_same_results(
            *f, convert_and_reverse,
            {Argument::value("n", rows), Argument::array("A", "n"), Argument::array("B", "n*n")});
        ASSERT_TRUE(result.applied);
        EXPECT_EQ(shape(result.rewritten->root()), "[Map i[BB, Map j[BB, BB]]]");
    }
}

// The same rows written by a loop counting downwards, i from n - 2 to 1 as a stencil's interior
// rows are often walked: normalised, i counts up from 0 and the index reads
// j + m*(n - 2 - i), a stride of -m in i. The rows still never meet, so the outer loop is a
// Map. Grids of n = 0, 1, 2, 3 rows (no interior row, or one) and m = 0 or 1 columns are
// among the sizes.
TEST(For2MapPassTest, NestOverRowsCountedDownwards) {
    Fixture t;
    t.arg("m", i64());
    auto& outer = t.b.add_for(t.root, sym("i"), cond("0 < i"), ex("n - 2"), ex("i - 1")).root();
    t.compute(t.loop(outer, "j", "m").root(), "B[m*i + j]", df::int_add, {"A[i]", "1"});
    auto f = t.take();
    passes::VisitorPass<passes::LoopNormalization> normalization;
    const auto normalize_convert_and_reverse = [&](builder::StructuredVELKBuilder& b,
                                                   analysis::AnalysisManager& am) {
        // The first run mirrors i (from 1 up), the second shifts it to start at 0.
        if (!run_checked(normalization, b, am) || !run_checked(normalization, b, am)) return false;
        return convert_and_reverse(b, am);
    };
    for (const auto& [rows, columns] : std::vector<std::pair<const char*, const char*>>{
             {"size", "size + 2"}, {"size", "0"}, {"size", "1"}, {"1", "size"}, {"2", "size"},
             {"3", "size"}, {"3", "1"}}) {
        SCOPED_TRACE(std::string("n = ") + rows + ", m = " + columns);
        const auto result = expect_same_results(
            *f, normalize_convert_and_reverse,
            {Argument::value("n", rows), Argument::value("m", columns), Argument::array("A", "n"),
             Argument::array("B", "n*m")},
            {2, 3, 5, 16});
        ASSERT_TRUE(result.applied);
        EXPECT_EQ(shape(result.rewritten->root()), "[Map i[Map j[BB]]]");
    }
}

TEST(For2MapPassTest, MapKeepsTheLoopsHeaderAndPlace) {
    Fixture t;
    auto& loop = t.loop(t.root, "i", "n", "", {{sym("s"), num(4)}});
    loop.set_debug_info(DebugInfo("f.py", "f", 3, 1, 4, 2));
    t.copy(loop.root());
    const auto id = loop.element_id();
    analysis::AnalysisManager am(t.f);
    ASSERT_TRUE(For2MapPass().run(t.b, am, false));
    const auto& map = dynamic_cast<const scf::Map&>(t.root.at(0).first);
    EXPECT_NE(map.element_id(), id);
    EXPECT_EQ(map.schedule_type().value(), "SEQUENTIAL");
    EXPECT_TRUE(map.schedule_type().properties().empty());
    EXPECT_EQ(map.indvar()->__str__() + "; " + map.init()->__str__() + "; " +
                  map.condition()->__str__() + "; " + map.update()->__str__(),
              "i; 0; i < n; 1 + i");
    EXPECT_EQ(map.debug_info().start_line(), 3u);
    EXPECT_EQ(shape(t.root), "[Map i[BB] {s = 4}]");
}

TEST(DataParallelismTest, ConvertsThenCleansUp) {
    passes::Pipeline pipeline = passes::Pipeline::data_parallelism();
    EXPECT_EQ(pipeline.name(), "DataParallelism");
    EXPECT_EQ(pipeline.size(), 3u);

    Fixture t;
    t.b.add_block(t.root, {{sym("s"), sym("n")}});
    auto& outer = t.loop(t.root, "i", "2").root();
    t.compute(t.loop(outer, "j", "s").root(), "B[2 * j + i]", df::int_add, {"A[2 * j + i]", "1"});
    auto f = t.take();
    auto result =
        expect_same_results(*f, passes::Pipeline::data_parallelism(),
                            {Argument::array("A", "2 * size"), Argument::array("B", "2 * size")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(shape(result.rewritten->root()), "[b, Map i[Map j[BB]]]");
}

}  // namespace
}  // namespace velk::test_support
