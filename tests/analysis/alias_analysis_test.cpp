/*
 * Checks which pointers are taken to share storage and how an access through a view maps back to
 * the array under it. The fixture builds one function whose pointers come from references, a
 * branch, a load and the address of a scalar. The first test compares pairs of names on it; the
 * second adds a loop with two copies, and does so before asking for the analysis, which would not
 * see blocks added later.
 */
#include "analysis/alias_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/loop_fixture.h"

namespace velk {
namespace {

using analysis::AliasAnalysis;
using namespace test_support;

// Arguments A, B (double*), C (int64*), q (double**) and N; p is set to A in one branch and to
// B in the other, w = p, v = &A[N*N] and t = &v[1], loaded = *q, and x is a double that u
// points to.
struct AliasFixture : LoopFixture {
    // Set up before the constructor body adds any block. That works because an analysis runs when
    // a test first asks for it, by which time the function is complete.
    analysis::AnalysisManager manager{function};

    AliasFixture() {
        builder.add_container("C", types::Pointer(i64()), true);
        const types::Pointer doubles(f64());
        // The cast selects the constructor that takes a pointee type. Without it Pointer(doubles)
        // would be a plain copy, and q would be a double* instead of a double**.
        builder.add_container("q", types::Pointer(static_cast<const types::IType&>(doubles)), true);
        for (const char* name : {"w", "v", "t", "loaded", "u"}) {
            builder.add_container(name, doubles);
        }
        scf::Sequence& first = builder.add_case(builder.add_if_else(root), lt("N", "3"));
        point(first, "p", "A", "0");
        // The if-else is the first child of root, so at(0) finds it again. N < 3 and 3 <= N
        // exclude each other and cover every N, so p is set once per run, to A or to B.
        point(builder.add_case(*dynamic_cast<scf::IfElse*>(&root.at(0).first), le("3", "N")), "p",
              "B", "0");
        point(root, "w", "p", "0");
        point(root, "v", "A", "N*N");
        point(root, "t", "v", "1");
        // loaded gets its address from memory, so nothing in the function tells where it points.
        scf::Block& load = builder.add_block(root);
        builder.add_dereference_memlet(load, builder.add_access(load, "q"),
                                       builder.add_access(load, "loaded"), true,
                                       types::Pointer(static_cast<const types::IType&>(doubles)));
        scf::Block& address = builder.add_block(root);
        builder.add_reference_memlet(address, builder.add_access(address, "x"),
                                     builder.add_access(address, "u"), {}, f64());
    }
    // Adds a block that sets view = &source[offset].
    void point(scf::Sequence& parent, const char* view, const char* source, const char* offset) {
        scf::Block& block = builder.add_block(parent);
        builder.add_reference_memlet(block, builder.add_access(block, source),
                                     builder.add_access(block, view), {symbolic::parse(offset)},
                                     types::Pointer(f64()));
    }
};

TEST(AliasAnalysis, PointersShareTheStorageTheyMayPointInto) {
    AliasFixture f;
    const AliasAnalysis& aliases = f.manager.get<AliasAnalysis>();
    struct Pair {
        const char* a;
        const char* b;
        bool alias;
    };
    // v and t derive from A alone, so B stays apart from v, whereas p and w may hold either array.
    // loaded may point to any double storage such as A, but not to the integers of C.
    const Pair pairs[] = {
        {"p", "A", true},      {"p", "B", true},      {"w", "B", true},  // a second pointer
        {"t", "A", true},      {"t", "p", true},      {"A", "B", false}, {"v", "B", false},
        {"loaded", "A", true}, {"loaded", "q", true}, {"loaded", "C", false},  // another kind
        {"u", "x", true},      {"u", "A", false},     {"x", "y", false}, {"N", "N", true},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.a) + " and " + pair.b);
        EXPECT_EQ(aliases.may_alias(pair.a, pair.b), pair.alias);
        // The relation has to hold in both directions, whichever name is asked first.
        EXPECT_EQ(aliases.may_alias(pair.b, pair.a), pair.alias);
    }
    // The list leaves out the name itself, although may_alias("N", "N") is true.
    EXPECT_TRUE(aliases.aliases_of("C").empty());
    EXPECT_EQ(aliases.alias_class("p"), aliases.alias_class("A"));
    EXPECT_EQ(aliases.alias_class("y"), "y");
}

// Accesses through views at known starts are indices into the base; a pointer set twice has
// no start.
TEST(AliasAnalysis, AccessesThroughViewsAreIndicesIntoTheirBase) {
    AliasFixture f;
    auto& loop = f.loop(f.root, "i", "N");
    scf::Block& through_t = f.copy(loop.root(), "t[i]", "y");
    scf::Block& through_p = f.copy(loop.root(), "p[i]", "y");
    const AliasAnalysis& aliases = f.manager.get<AliasAnalysis>();
    analysis::Users& users = f.manager.get<analysis::Users>();
    const auto on_t = aliases.on_base(*access_user(users, through_t, "t", analysis::Use::WRITE));
    ASSERT_TRUE(on_t.has_value());
    EXPECT_EQ(on_t->base, "A");
    ASSERT_EQ(on_t->subsets.size(), 1u);
    // t[i] is v[i + 1], and v starts at A[N*N], so the index into A is N*N + 1 + i. Expanding
    // first makes the comparison independent of how the offsets were nested.
    EXPECT_EQ(text(symbolic::expand(on_t->subsets[0][0])), parsed("i + 1 + N**2"));
    EXPECT_FALSE(aliases.on_base(*access_user(users, through_p, "p", analysis::Use::WRITE)));
}

}  // namespace
}  // namespace velk
