/*
 * Checks when a repeated definition of a container may be dropped: the second write must find the
 * same value already in place. A table pairs a function builder with the tree and return value
 * expected from the pass, and each entry fills a fresh fixture, so cases share no state. The two
 * entries that expect a rewrite are also executed before and after it, since a matching tree alone
 * does not prove equal results. Later tests cover near misses, writes through pointers and the
 * lookup of a definition's inputs.
 */
#include "passes/constant_propagation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/users.h"
#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::ConstantPropagation;

// void f(int64* T, int64* A, int64* B, int64 n, int64 x) with int64 locals i, t and an int64
// pointer p.
struct Fixture : PassFixture {
    Fixture() {
        arg("T", ptr(i64()));
        arg("A", ptr(i64()));
        arg("B", ptr(i64()));
        arg("n", i64());
        arg("x", i64());
        local("i", i64());
        local("t", i64());
        local("p", ptr(i64()));
    }
    // p = &A[index] in a block of its own.
    void refer(scf::Sequence& parent, const std::string& index) {
        auto& block = b.add_block(parent);
        b.add_reference_memlet(block, b.add_access(block, "A"), b.add_access(block, "p"),
                               {ex(index)}, ptr(i64()));
    }
};

// build fills an empty function, after is the tree expected once the pass has run, and applied is
// the expected return value. In the tree text a block shows as B with the container it writes, or
// b if it writes none; assignments on its transition follow in braces.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

// i runs from 0 to n - 1, so n = 3 gives the body 0, 1 and 2.
scf::For& loop(Fixture& t) {
    return t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0), ex("i + 1"));
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"written once", [](Fixture& t) { t.assign(t.root, "T[0]", "A[0]"); }, "[BT]", false},
        {"written three times",
         [](Fixture& t) {
             // The rewrites in this table concern two definitions; with three, all are expected to
             // stay even though they store the same value.
             for (int k = 0; k < 3; ++k) t.assign(t.root, "T[0]", "A[0]");
         },
         "[BT, BT, BT]", false},
        {"written twice and moved",
         [](Fixture& t) {
             t.assign(t.root, "p[0]", "A[0]");
             // p moves between two textually equal writes, so the second p[0] may be another
             // element than the first.
             t.refer(t.root, "0");
             t.assign(t.root, "p[0]", "A[0]");
         },
         "[Bp, Bp, Bp]", false},
        {"writes in different cases",
         [](Fixture& t) {
             auto& if_else = t.b.add_if_else(t.root);
             // One case runs for a given n, so neither write can rely on the other: with n = 5 the
             // first is skipped and the second is needed.
             t.assign(t.b.add_case(if_else, cond("n < 3")), "T[0]", "A[0]");
             t.assign(t.b.add_case(if_else, cond("n >= 3")), "T[0]", "A[0]");
         },
         "[If(n < 3: [BT], 3 <= n: [BT])]", false},
        {"t[i] = a[i] twice, nothing changed between",
         [](Fixture& t) {
             auto& body = loop(t).root();
             t.assign(body, "T[i]", "A[i]");
             // Reading T[i] does not disturb it, and the write goes to B, not to T or A. The third
             // block therefore loses its write, but the emptied block itself stays in the tree.
             t.compute(body, "B[i]", df::int_mul, {"T[i]", "3"});
             t.assign(body, "T[i]", "A[i]");
         },
         "[For i[BT, BB, b]]", true},
        {"a written between",
         [](Fixture& t) {
             auto& body = loop(t).root();
             t.assign(body, "T[i]", "A[i]");
             // If A[i] starts as 5, T[i] is 5 after the first block and must be 7 after the third,
             // so the last write is not redundant.
             t.assign(body, "A[i]", "7");
             t.assign(body, "T[i]", "A[i]");
         },
         "[For i[BT, BA, BT]]", false},
        {"index reassigned between",
         [](Fixture& t) {
             // The transition runs after the block: starting from i = 0 the first write sets T[0]
             // and the second T[1], although both read T[i] = A[i].
             t.assign(t.root, "T[i]", "A[i]", {{sym("i"), ex("i + 1")}});
             t.assign(t.root, "T[i]", "A[i]");
         },
         "[BT {i = 1 + i}, BT]", false},
        {"a written after the first definition",
         [](Fixture& t) {
             t.assign(t.root, "T[0]", "A[0]");
             t.assign(t.root, "T[0]", "A[0]");
             // This write follows both definitions and so cannot alter the second one's value, yet
             // the expected answer is still no rewrite.
             t.assign(t.root, "A[0]", "3");
         },
         "[BT, BT, BA]", false},
        {"definitions from constants only",
         [](Fixture& t) {
             // Literals are not counted as inputs, and a definition without inputs is expected to
             // be left alone.
             t.assign(t.root, "T[0]", "4");
             t.assign(t.root, "T[0]", "4");
         },
         "[BT, BT]", false},
        {"p = &A[1] twice, nothing viewing A otherwise",
         [](Fixture& t) {
             // A reference defines p as a tasklet defines T. Both calls point p at A[1] and the
             // read between them does not move it, so B[1] still receives A[1] without the second.
             t.refer(t.root, "1");
             t.assign(t.root, "B[0]", "p[0]");
             t.refer(t.root, "1");
             t.assign(t.root, "B[1]", "p[0]");
         },
         "[Bp, BB, b, BB]", true},
    };
    return table;
}

TEST(ConstantPropagationTest, RemovesRepeatedDefinitions) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(ConstantPropagation().run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root), c.after);
        t.f.validate();
    }
}

TEST(ConstantPropagationTest, KeepsWhatTheFunctionComputes) {
    for (const char* name : {"t[i] = a[i] twice, nothing changed between",
                             "p = &A[1] twice, nothing viewing A otherwise"}) {
        SCOPED_TRACE(name);
        Fixture t;
        for (const Case& c : cases()) {
            // The names are matched as text against the table. If an entry is renamed there only,
            // nothing is built here and the check on applied fails.
            if (std::string(c.name) == name) c.build(t);
        }
        auto f = t.take();
        // The two extra elements keep A[1] and B[1] in bounds even for size 0.
        EXPECT_TRUE(expect_same_results(*f, ConstantPropagation(),
                                        {Argument::array("A", "size + 2"),
                                         Argument::array("B", "size + 2"),
                                         Argument::array("T", "size + 2")})
                        .applied);
    }
}

// Equal inputs are not enough: the operation, the order of its operands and its literals
// decide the value too.
TEST(ConstantPropagationTest, DifferentOperationOrOrderIsKept) {
    struct Pair {
        const char* name;
        df::TaskletCode first_code, second_code;
        std::vector<std::string> first, second;
    };
    const std::vector<Pair> pairs = {
        {"t[i] = a[i] + 1, then t[i] = a[i] * 2", df::int_add, df::int_mul, {"A[i]", "1"},
         {"A[i]", "2"}},
        {"t = a - b, then t = b - a", df::int_sub, df::int_sub, {"A[i]", "B[i]"},
         {"B[i]", "A[i]"}},
        {"t = a + 1, then t = a + 2", df::int_add, df::int_add, {"A[i]", "1"}, {"A[i]", "2"}},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        Fixture t;
        auto& body = loop(t).root();
        t.compute(body, "T[i]", pair.first_code, pair.first);
        // T[i] is read between the definitions, so both values matter. In the first pair A[i] = 5
        // gives 6, then 10; dropping the second definition would leave 6.
        t.compute(body, "B[i]", df::int_add, {"T[i]", "x"});
        t.compute(body, "T[i]", pair.second_code, pair.second);
        auto f = t.take();
        const auto result = expect_same_results(
            *f, ConstantPropagation(),
            {Argument::array("A", "size"), Argument::array("B", "size"),
             Argument::array("T", "size")});
        EXPECT_FALSE(result.applied);
    }
}

// T[0] = x; p = &T[0]; p[0] = 9; T[0] = x: the second write restores T[0].
TEST(ConstantPropagationTest, ContainerWithTakenAddressIsKept) {
    Fixture t;
    t.assign(t.root, "T[0]", "x");
    auto& block = t.b.add_block(t.root);
    t.b.add_reference_memlet(block, t.b.add_access(block, "T"), t.b.add_access(block, "p"),
                             {num(0)}, ptr(i64()));
    // This store names p, not T, yet it changes T[0]: with x = 4 the element goes 4, 9, 4, and
    // without the last write it would end as 9.
    t.assign(t.root, "p[0]", "9");
    t.assign(t.root, "T[0]", "x");
    auto f = t.take();
    const auto result = expect_same_results(*f, ConstantPropagation(),
                                            {Argument::array("T", "1"), Argument::array("A", "1"),
                                             Argument::array("B", "1")});
    EXPECT_FALSE(result.applied);
}

// T[0] = A[0]; p = *q; p[0] = 9; T[0] = A[0]: p may point into T or A, as q may hold either.
TEST(ConstantPropagationTest, PointerOfUnknownOriginKeepsTheWrite) {
    Fixture t;
    t.arg("q", ptr(ptr(i64())));
    t.assign(t.root, "T[0]", "A[0]");
    auto& block = t.b.add_block(t.root);
    t.b.add_dereference_memlet(block, t.b.add_access(block, "q"), t.b.add_access(block, "p"),
                               true, ptr(ptr(i64())));
    t.assign(t.root, "p[0]", "9");
    t.assign(t.root, "T[0]", "A[0]");
    // Only the decision of the pass is checked here; the function is not executed.
    analysis::AnalysisManager am(t.f);
    EXPECT_FALSE(ConstantPropagation().run(t.b, am, false));
}

TEST(ConstantPropagationTest, InputsOfADefinition) {
    Fixture t;
    // The index i of A[i] and T[i] is not expected among the inputs, and neither is the literal 5;
    // only the container read is.
    t.compute(t.root, "T[i]", df::int_add, {"A[i]", "5"});
    auto& transition_block = t.b.add_block(t.root, {{sym("t"), ex("n + i")}});
    t.refer(t.root, "i");
    t.f.validate();
    analysis::AnalysisManager am(t.f);
    auto& users = am.get<analysis::Users>();

    // The number after the colon is the raw value of use(), so the expected strings depend on the
    // numbering of that enum.
    auto names = [](const analysis::UserSet& set) {
        std::vector<std::string> result;
        for (const analysis::User* user : set) {
            result.push_back(user->container() + ":" +
                             std::to_string(static_cast<int>(user->use())));
        }
        return result;
    };
    // The tasklet's non-constant input; the transition's symbols; the reference's view.
    EXPECT_EQ(names(passes::inputs(*users.writes("T")[0], users)),
              (std::vector<std::string>{"A:1"}));
    // The vectors are compared in order, so this also relies on the set yielding i before n.
    EXPECT_EQ(names(passes::inputs(*users.writes("t")[0], users)),
              (std::vector<std::string>{"i:1", "n:1"}));
    EXPECT_EQ(names(passes::inputs(*users.moves("p")[0], users)),
              (std::vector<std::string>{"A:3"}));
    auto& transition = t.root.at(t.root.index(transition_block)).second;
    // The transition assigns t alone. Asking for the inputs of i, which it reads but does not
    // assign, must throw rather than return an empty set.
    EXPECT_THROW(passes::inputs("i", &transition, users), std::out_of_range);
}

}  // namespace
}  // namespace velk::test_support
