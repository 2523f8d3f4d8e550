#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "analysis/arguments_analysis.h"
#include "support/expect_error.h"
#include "symbolic/special_functions.h"
#include "types/array.h"

namespace velk {
namespace {

using analysis::ArgumentsAnalysis;
using analysis::RegionArgument;
using namespace test_support;

// Besides the fixture's containers: P, an argument pointer to rows of four floats; Q, an
// argument pointer to pointers; V, an opaque argument pointer; K and U, Int64 and UInt64
// arguments; T, a transient array of 16 doubles.
struct ArgumentsAnalysisTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};

    ArgumentsAnalysisTest() {
        types::Scalar f32(types::PrimitiveType::Float);
        builder.add_container("P", types::Pointer(types::Array(f32, n(4))), true);
        types::Pointer to_double(f64());
        builder.add_container("Q", types::Pointer(static_cast<const types::IType&>(to_double)),
                              true);
        builder.add_container("V", types::Pointer(), true);
        builder.add_container("K", i64(), true);
        builder.add_container("U", types::Scalar(types::PrimitiveType::UInt64), true);
        builder.add_container("T", types::Array(f64(), n(16)));
    }

    scf::For& add_loop(scf::Sequence& parent, const std::string& indvar = "i",
                       const symbolic::Expression& bound = s("N")) {
        return builder.add_for(parent, s(indvar), symbolic::Lt(s(indvar), bound), n(0),
                               symbolic::add(s(indvar), symbolic::one()));
    }
    // x = container[subset], through a memlet of the given base type (the container's own by
    // default).
    scf::Block& read(scf::Sequence& parent, const std::string& container,
                     const symbolic::Subset& subset, const types::IType* base = nullptr) {
        scf::Block& block = builder.add_block(parent);
        auto& in = builder.add_access(block, container);
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", subset,
                                         base ? *base : function.type(container));
        builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, "x"),
                                         {});
        return block;
    }
    ArgumentsAnalysis& arguments() { return manager.get<ArgumentsAnalysis>(); }

    static void expect_same(const symbolic::Expression& actual,
                            const symbolic::Expression& expected) {
        ASSERT_FALSE(actual.is_null());
        EXPECT_TRUE(symbolic::eq(symbolic::expand(actual), symbolic::expand(expected)))
            << actual->__str__() << " vs " << expected->__str__();
    }
};

TEST_F(ArgumentsAnalysisTest, SizesOfArraysReadOverALoop) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("i")});
    auto& inner = add_loop(loop.root(), "j", n(4));
    read(inner.root(), "P", {s("i"), s("j")});
    ArgumentsAnalysis& analysis = arguments();
    const auto& sizes = analysis.argument_sizes(manager, loop, false);
    const auto& elements = analysis.argument_element_sizes(manager, loop, false);
    // Nothing where the loop does not run.
    const symbolic::Expression rows = symbolic::max(n(0), s("N"));
    expect_same(sizes.at("A"), symbolic::mul(n(8), rows));
    expect_same(elements.at("A"), n(8));
    expect_same(sizes.at("P"), symbolic::mul(n(16), rows));  // N rows of 4 floats
    expect_same(elements.at("P"), n(4));
    expect_same(sizes.at("N"), n(8));
    EXPECT_TRUE(analysis.argument_size_known(manager, loop, false));
    EXPECT_EQ(sizes.size(), 3u);  // i, j and x are locals
}

TEST_F(ArgumentsAnalysisTest, RolesOfArgumentsAndLocals) {
    auto& loop = add_loop(root);
    copy(loop.root(), "y", "A[i]");  // y: written and read inside only
    copy(loop.root(), "z", "y");
    copy(loop.root(), "B[i]", "z");  // z: read again after the loop
    scf::Block& bind = builder.add_block(loop.root());  // p = &B[0]: a view of B, a move of p
    builder.add_reference_memlet(bind, builder.add_access(bind, "B"), builder.add_access(bind, "p"),
                                 {n(0)}, types::Pointer(f64()));
    copy(root, "x", "z");
    copy(root, "x", "p[0]");
    ArgumentsAnalysis& analysis = arguments();
    const auto& args = analysis.arguments(manager, loop);

    auto roles = [](const RegionArgument& a) {
        return std::vector<bool>{a.is_input, a.is_used, a.is_output, a.is_scalar, a.is_ptr};
    };
    EXPECT_EQ(roles(args.at("N")), (std::vector<bool>{true, true, false, true, false}));
    EXPECT_EQ(roles(args.at("A")), (std::vector<bool>{true, true, false, false, true}));
    EXPECT_EQ(roles(args.at("z")), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(roles(args.at("B")), (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(roles(args.at("p")), (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(args.size(), 5u);
    EXPECT_EQ(analysis.locals(manager, loop), (std::set<std::string>{"i", "y"}));
    EXPECT_TRUE(analysis.inferred_types(manager, loop));
    // Classified once: the same tables answer again.
    EXPECT_EQ(&analysis.arguments(manager, loop), &args);
}

TEST_F(ArgumentsAnalysisTest, FailuresAndTheirMessages) {
    struct Case {
        std::string name;
        std::function<scf::ControlFlowNode&()> build;
        std::string message;
    };
    const types::Scalar void_type(types::PrimitiveType::Void);
    const types::Pointer to_void(void_type);
    std::vector<Case> cases = {
        {"pointer to pointers",
         [&]() -> scf::ControlFlowNode& {
             auto& loop = add_loop(root);
             read(loop.root(), "Q", {s("i"), n(0)});
             return loop;
         },
         "Non-contiguous pointer type: Q"},
        {"used only by a library node",
         [&]() -> scf::ControlFlowNode& {
             scf::Block& block = builder.add_block(root);
             builder.add_library_node<SizedLibraryNode>(block, DebugInfo{},
                                                        symbolic::SymbolSet{s("A")});
             return block;
         },
         "Range not found for A"},
        {"opaque pointer indexed without a type",
         [&]() -> scf::ControlFlowNode& {
             auto& loop = add_loop(root);
             types::Pointer opaque;
             read(loop.root(), "V", {s("i")}, &opaque);
             return loop;
         },
         "Could not infer type for argument: V"},
        {"undefined range",
         [&]() -> scf::ControlFlowNode& {
             auto& loop = add_loop(root);
             read(loop.root(), "A", {s("k")});
             copy(loop.root(), "y", "z", {{s("k"), symbolic::add(s("k"), n(1))}});
             return loop;
         },
         "Argument A has undefined range"},
        {"element of unknown size",
         [&]() -> scf::ControlFlowNode& {
             builder.add_container("W", to_void, true);
             auto& loop = add_loop(root);
             read(loop.root(), "W", {s("i")}, &to_void);
             return loop;
         },
         "Cannot figure out access size of W"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        builder.remove_children(root);
        manager.invalidate_all();
        scf::ControlFlowNode& region = c.build();
        // Recorded, not raised; then raised by the size request.
        EXPECT_FALSE(arguments().argument_size_known(manager, region, false));
        EXPECT_EQ(error_of([&] { arguments().argument_sizes(manager, region, false); }),
                  c.message);
        // A fresh analysis raises at once, and again on the next request.
        manager.invalidate_all();
        EXPECT_EQ(error_of([&] { arguments().argument_element_sizes(manager, region, false); }),
                  c.message);
        EXPECT_EQ(error_of([&] { arguments().argument_sizes(manager, region, false); }),
                  c.message);
    }
}

TEST_F(ArgumentsAnalysisTest, OpaquePointerWithoutTypeOrIndices) {
    scf::Block& block = builder.add_block(root);
    builder.add_library_node<SizedLibraryNode>(block, DebugInfo{}, symbolic::SymbolSet{s("V")});
    ArgumentsAnalysis& analysis = arguments();
    EXPECT_FALSE(analysis.inferred_types(manager, block));
    const RegionArgument& v = analysis.arguments(manager, block).at("V");
    EXPECT_TRUE(v.is_ptr);
    EXPECT_FALSE(v.is_scalar);
    EXPECT_EQ(error_of([&] { analysis.argument_sizes(manager, block, true); }),
              "Range not found for V");
}

TEST_F(ArgumentsAnalysisTest, PointersWithoutFoundedSizeAreLeftUnsized) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("k")});  // k counts up: no bound
    copy(loop.root(), "y", "z", {{s("k"), symbolic::add(s("k"), n(1))}});
    read(loop.root(), "B", {symbolic::sub(s("i"), n(1))});  // B[-1] in the first iteration
    read(loop.root(), "T", {s("k")});
    read(root, "T", {n(0)});  // T lives on after the loop: an argument of it
    ArgumentsAnalysis& analysis = arguments();
    EXPECT_TRUE(analysis.argument_size_known(manager, loop, true));
    // A pointer may be a slice or a stack array: nothing at run time sizes it.
    const auto& sizes = analysis.argument_sizes(manager, loop, true);
    EXPECT_FALSE(sizes.contains("A"));
    EXPECT_FALSE(sizes.contains("B"));
    expect_same(analysis.argument_element_sizes(manager, loop, true).at("A"), n(8));
    // An array has its declared extent.
    expect_same(sizes.at("T"), n(128));
    expect_same(analysis.argument_element_sizes(manager, loop, true).at("T"), n(8));
}

TEST_F(ArgumentsAnalysisTest, ANegativeFirstIndexLeavesTheSizeUnknown) {
    struct Case {
        symbolic::Expression index;
        symbolic::Expression size;  // empty: no founded size
    };
    const symbolic::Expression i = s("i");
    // count where the loop runs (N >= 1), 0 elsewhere
    const auto runs = [](const symbolic::Expression& count) {
        return symbolic::mul(symbolic::max(n(0), count),
                             symbolic::min(n(1), symbolic::max(n(0), s("N"))));
    };
    const std::vector<Case> cases = {
        {symbolic::sub(i, n(1)), {}},
        {symbolic::add(i, s("K")), {}},  // K may be negative
        {symbolic::add(i, s("U")), symbolic::mul(n(8), runs(symbolic::add(s("N"), s("U"))))},
        {symbolic::add(i, n(2)), symbolic::mul(n(8), runs(symbolic::add(s("N"), n(2))))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index->__str__());
        builder.remove_children(root);
        manager.invalidate_all();
        auto& loop = add_loop(root);
        read(loop.root(), "A", {c.index});
        ArgumentsAnalysis& analysis = arguments();
        if (c.size.is_null()) {
            EXPECT_FALSE(analysis.argument_size_known(manager, loop, false));
            EXPECT_EQ(error_of([&] { analysis.argument_sizes(manager, loop, false); }),
                      "Argument A has undefined range");
        } else {
            EXPECT_TRUE(analysis.argument_size_known(manager, loop, false));
            expect_same(analysis.argument_sizes(manager, loop, false).at("A"), c.size);
        }
    }
}

// A perfect nest reads A at indices in run-time sizes: the first index is 0 or more only where
// every loop of the nest runs (K >= 1 makes i*K >= 0), and the byte count derived there must be
// 0 wherever the nest does nothing, whatever signs the sizes have then; so must the offset of
// the first accessed element. A loop beside a statement may not run while the statement does:
// its bounds hold where it touches A, but not where the statement reads A too.
TEST_F(ArgumentsAnalysisTest, ConditionalSizesAreZeroWhereTheNestDoesNotRun) {
    builder.add_container("L", i64(), true);
    struct Values {
        std::int64_t N, K, L, bytes, offset = 0;  // offset: bytes before the first accessed
    };
    struct Case {
        int depth;              // loops i < N, j < K, k < L
        const char* index;      // of A in the innermost body
        const char* beside;     // if not null, this array is read at i before the loop j
        std::vector<Values> at;  // empty: no founded size
    };
    const std::vector<Case> cases = {
        {1, "i + 2", nullptr, {{0, 0, 0, 0}, {-5, 0, 0, 0}, {1, 0, 0, 24, 16}}},
        {2, "i*K + j", nullptr, {{3, 4, 0, 96}, {0, 5, 0, 0}, {5, -3, 0, 0}, {-2, -3, 0, 0}}},
        {2, "(i + 1)*K + j + 1", nullptr, {{3, 4, 0, 136, 40}, {0, 5, 0, 0}, {5, -3, 0, 0}}},
        {2, "i*5 + j", nullptr, {{3, 0, 0, 120}, {0, 5, 0, 0}, {-2, 5, 0, 0}}},
        {3, "(i*K + j)*L + k", nullptr,
         {{2, 3, 4, 192}, {2, 3, 0, 0}, {-1, -3, 4, 0}, {-1, -1, -1, 0}}},
        // The loop j alone touches A: where it does not run, nothing of A moves.
        {2, "i*K + j", "B", {{3, 4, 0, 96}, {0, 5, 0, 0}, {5, -3, 0, 0}, {4, 0, 0, 0}}},
        {2, "(i + 1)*K + j + 1", "B", {{3, 4, 0, 136, 40}, {3, 0, 0, 0}, {-1, 4, 0, 0}}},
        {3, "(i*K + j)*L + k", "B",
         {{2, 3, 4, 192}, {2, 3, 0, 0}, {2, -3, 4, 0}, {-1, 3, 4, 0}}},
        // A[i] is read wherever the loop i runs, the loop j or not.
        {2, "i + j", "A", {{3, 4, 0, 48}, {3, 0, 0, 24}, {3, -2, 0, 24}, {0, 5, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + (c.beside ? std::string(", beside ") + c.beside : ""));
        builder.remove_children(root);
        manager.invalidate_all();
        auto& outer = add_loop(root, "i", s("N"));
        scf::Sequence* body = &outer.root();
        if (c.beside != nullptr) read(*body, c.beside, {s("i")});
        if (c.depth > 1) body = &add_loop(*body, "j", c.index[2] == '5' ? n(5) : s("K")).root();
        if (c.depth > 2) body = &add_loop(*body, "k", s("L")).root();
        read(*body, "A", {symbolic::parse(c.index)});

        ArgumentsAnalysis& analysis = arguments();
        if (c.at.empty()) {
            EXPECT_FALSE(analysis.argument_size_known(manager, outer, false));
            continue;
        }
        ASSERT_TRUE(analysis.argument_size_known(manager, outer, false));
        const symbolic::Expression size = analysis.argument_sizes(manager, outer, false).at("A");
        const symbolic::Expression offset =
            analysis.argument_offsets(manager, outer, false).at("A");
        for (const Values& v : c.at) {
            const auto at = [&](symbolic::Expression value) {
                for (const auto& [name, number] : {std::pair{"N", v.N}, {"K", v.K}, {"L", v.L}}) {
                    value = symbolic::subs(value, s(name), n(number));
                }
                return symbolic::expand(value);
            };
            EXPECT_TRUE(symbolic::eq(at(size), n(v.bytes)))
                << size->__str__() << " at N=" << v.N << " K=" << v.K << " L=" << v.L;
            EXPECT_TRUE(symbolic::eq(at(offset), n(v.offset)))
                << offset->__str__() << " at N=" << v.N << " K=" << v.K << " L=" << v.L;
        }
    }
}

TEST_F(ArgumentsAnalysisTest, ARaisedSizeRequestComputesAgain) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("k")});
    copy(loop.root(), "y", "z", {{s("k"), symbolic::add(s("k"), n(1))}});
    ArgumentsAnalysis& analysis = arguments();
    EXPECT_EQ(error_of([&] { analysis.argument_sizes(manager, loop, false); }),
              "Argument A has undefined range");
    // The raise left size maps but no answer: the next request computes instead of reading it.
    const auto& sizes = analysis.argument_sizes(manager, loop, true);
    EXPECT_FALSE(sizes.contains("A"));
    EXPECT_TRUE(analysis.argument_size_known(manager, loop, true));
}

TEST_F(ArgumentsAnalysisTest, RecordedFailureStaysRecorded) {
    auto& loop = add_loop(root);
    read(loop.root(), "A", {s("k")});
    copy(loop.root(), "y", "z", {{s("k"), symbolic::add(s("k"), n(1))}});
    ArgumentsAnalysis& analysis = arguments();
    EXPECT_FALSE(analysis.argument_size_known(manager, loop, false));
    // A later success fills the sizes in, but the region's first answer stands.
    const auto& sizes = analysis.argument_sizes(manager, loop, true);
    EXPECT_FALSE(sizes.contains("A"));
    EXPECT_FALSE(analysis.argument_size_known(manager, loop, true));
}

TEST_F(ArgumentsAnalysisTest, RegionWithoutUsers) {
    scf::Block& empty = builder.add_block(root);
    copy(root, "x", "A[0]");
    ArgumentsAnalysis& analysis = arguments();
    EXPECT_TRUE(analysis.arguments(manager, empty).empty());
    EXPECT_TRUE(analysis.locals(manager, empty).empty());
    EXPECT_TRUE(analysis.inferred_types(manager, empty));
    EXPECT_TRUE(analysis.argument_size_known(manager, empty, false));
    EXPECT_TRUE(analysis.argument_sizes(manager, empty, false).empty());
}

}  // namespace
}  // namespace velk
