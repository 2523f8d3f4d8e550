/*
 * Builds small maps from tables of start, condition, update and body, and compares the text
 * omp_loop_refusal returns for each with the expected text. An empty text means the loop is
 * accepted; otherwise the text gives the reason. Both tests go through refusal_of, which builds a
 * new function for every row, so a body that writes a bound or step cannot affect another row.
 */
#include "targets/openmp/omp_loop_shape.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/users.h"
#include "passes/scheduler/scheduler_fixture.h"
#include "support/either_sign_step.h"

namespace velk::omp {
namespace {

using namespace test_support;

// Rows are initialised by position, so a reordered or inserted field shifts the meaning of the
// strings in both tables.
struct Case {
    const char* name;
    const char* init;
    // A callable rather than text, so that a row can also combine conditions, as with And, min or
    // either_sign_condition.
    std::function<symbolic::Condition()> condition;
    const char* update;
    // Adds to the map's body (after A[i] = x); may be empty.
    std::function<void(SchedulerFixture&, scf::Sequence&)> body;
    // Compared in full, so rewording a message in the checker also means changing the rows here.
    std::string refusal;
};

std::string refusal_of(const Case& c) {
    SchedulerFixture x;
    // Rows use M as a bound and c as a step, so both must exist before the map that names them.
    x.builder.add_container("M", AnalysisFixture::i64(), true);
    x.builder.add_container("c", AnalysisFixture::i64(), true);
    auto& map = x.builder.add_map(x.root, s("i"), c.condition(), symbolic::parse(c.init),
                                  symbolic::parse(c.update), scf::ScheduleType_Sequential::create());
    // This copy writes neither a bound nor a step, so a refusal for a value changing inside the
    // loop can come only from what c.body adds.
    x.copy(map.root(), "A[i]", "x");
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (c.body) c.body(x, map.root());
    // The uses are requested last, once the body is complete, so that a write added by c.body,
    // such as the one to c, is there to be found.
    return omp_loop_refusal(map, x.manager.get<analysis::Users>());
}

// Operand order is kept: Ge with "N" and "i" gives N >= i, which puts the variable on the right
// and means i <= N.
symbolic::Condition rel(symbolic::Condition (*make)(const symbolic::Expression&,
                                                    const symbolic::Expression&),
                        const char* a, const char* b) {
    return make(symbolic::parse(a), symbolic::parse(b));
}

// The rows cover both directions and both operand orders. With !=, a start of N + 5 and a step of
// -1 runs five iterations, N + 5 down to N + 1, and then meets N exactly.
TEST(OMPLoopShape, AcceptedLoops) {
    const std::vector<Case> cases = {
        {"i < N", "0", [] { return rel(symbolic::Lt, "i", "N"); }, "i + 1", {}, ""},
        {"i <= N step c", "0", [] { return rel(symbolic::Le, "i", "N"); }, "i + c", {}, ""},
        {"i > 0 counting down", "N", [] { return rel(symbolic::Gt, "i", "0"); }, "i - 2", {}, ""},
        {"N >= i", "0", [] { return rel(symbolic::Ge, "N", "i"); }, "i + 3", {}, ""},
        {"i != N step -1", "N + 5", [] { return rel(symbolic::Ne, "i", "N"); }, "i - 1", {}, ""},
        {"bound min(N, M)", "0",
         [] { return symbolic::Lt(s("i"), symbolic::min(s("N"), s("M"))); }, "i + 1", {}, ""},
        // A break inside a nested loop ends that loop only; a continue is allowed.
        {"break of a nested loop", "0", [] { return rel(symbolic::Lt, "i", "N"); }, "i + 1",
         [](SchedulerFixture& x, scf::Sequence& body) {
             auto& inner = x.builder.add_while(body);
             x.builder.add_break(inner.root());
             // Added to the map's own body, not to the inner loop, so it ends one iteration of the
             // map and leaves the others to run.
             x.builder.add_continue(body);
         },
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of(c), c.refusal) << c.name;
}

// Expected texts show expressions in the symbolic library's order, not as the row wrote them: 2*i
// + 1 appears as 1 + 2*i, and M comes before N in the And.
TEST(OMPLoopShape, Refusals) {
    const auto i_lt_n = [] { return rel(symbolic::Lt, "i", "N"); };
    // A symbolic step is accepted with <= but refused with !=, because it may jump over the bound:
    // from 0 with c = 2 and N = 5, i goes from 4 to 6 and never equals N.
    const std::vector<Case> cases = {
        {"doubling update", "1", i_lt_n, "2*i + 1", {},
         "its update 1 + 2*i does not add a fixed step to i"},
        {"no step", "0", i_lt_n, "i", {}, "its update i leaves i unchanged"},
        {"fractional step", "0", i_lt_n, "i + 1/2", {}, "its step 1/2 is not an integer"},
        {"two bounds", "0",
         [] { return symbolic::And(rel(symbolic::Lt, "i", "N"), rel(symbolic::Lt, "i", "M")); },
         "i + 1", {},
         "its condition And(i < M, i < N) is not one comparison (<, <=, >, >=, !=) of i with a "
         "bound free of i"},
        {"shifted variable", "0", [] { return rel(symbolic::Lt, "i + 1", "N"); }, "i + 1", {},
         "its condition 1 + i < N is not one comparison (<, <=, >, >=, !=) of i with a bound "
         "free of i"},
        {"equality", "0", [] { return rel(symbolic::Eq, "i", "N"); }, "i + 1", {},
         "its condition i == N is not one comparison (<, <=, >, >=, !=) of i with a bound free "
         "of i"},
        // Which way it runs is known only at run time.
        {"step of either sign", "0",
         [] { return either_sign_condition(s("i"), s("N"), s("c")); }, "i + c", {},
         "its condition Or(And(0 < c, i < N), And(N < i, c < 0)) is not one comparison (<, <=, "
         ">, >=, !=) of i with a bound free of i"},
        {"start reads i", "i + 1", i_lt_n, "i + 1", {}, "its start 1 + i reads i"},
        {"step written in the body", "0", i_lt_n, "i + c",
         [](SchedulerFixture& x, scf::Sequence& body) { x.copy(body, "c", "k"); },
         "its step c changes inside the loop (c is written there)"},
        {"bound written in the body", "0", [] { return rel(symbolic::Lt, "i", "M"); }, "i + 1",
         [](SchedulerFixture& x, scf::Sequence& body) { x.copy(body, "M", "k"); },
         "its bound M changes inside the loop (M is written there)"},
        {"!= with a symbolic step", "0", [] { return rel(symbolic::Ne, "i", "N"); }, "i + c", {},
         "its condition i != N compares with != but its step c is not a number"},
        {"counting away from the bound", "0", i_lt_n, "i - 1", {},
         "its step -1 moves i away from the bound of i < N"},
        {"break", "0", i_lt_n, "i + 1",
         [](SchedulerFixture& x, scf::Sequence& body) {
             // An if/else is not a loop, so a break in its case leaves the map itself. That the
             // break depends on i < M does not make it acceptable.
             auto& branch = x.builder.add_if_else(body);
             x.builder.add_break(x.builder.add_case(branch, rel(symbolic::Lt, "i", "M")));
         },
         "its body breaks out of it"},
        {"return in a nested loop", "0", i_lt_n, "i + 1",
         [](SchedulerFixture& x, scf::Sequence& body) {
             // Unlike a break, a return is not contained by the inner loop: it leaves the map too,
             // so nesting does not excuse it.
             auto& inner = x.loop(body, "j", "N");
             x.builder.add_return(inner.root(), "");
         },
         "its body returns from the function"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of(c), c.refusal) << c.name;
}

}  // namespace
}  // namespace velk::omp
