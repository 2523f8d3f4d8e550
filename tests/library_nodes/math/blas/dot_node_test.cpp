/*
 * Follows a DOT node through its uses: substitution, emission as C text, serialization to JSON and
 * back, and expansion into a zeroed result with a summing loop. Emission chooses between a CBLAS
 * call, a plain loop, or both behind a run-time test, depending on which values are known and fit
 * a C int. Expansion either replaces the node's block or returns false and leaves the function as
 * it was. The tests compare whole texts and memlets in insertion order, so a harmless reordering
 * in the emitter or the expansion fails them too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/analysis_manager.h"
#include "library_nodes/math/blas/dot_node_serializer.h"
#include "symbolic/special_functions.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/blas/blas_fixture.h"

namespace velk::math::blas::test {
namespace {

using test_support::error_of;

std::string text(const symbolic::Expression& e) { return e->__str__(); }

// The memlets of a graph as "src_conn->dst_conn[subset]", in insertion order.
std::vector<std::string> memlet_texts(const df::DataFlowGraph& graph) {
    std::vector<std::string> texts;
    for (const df::Memlet& m : graph.edges()) {
        std::string subset;
        // The separator goes before each index but the first, which is recognized by the still
        // empty string. A memlet without a subset therefore ends in "[]".
        for (const auto& index : m.subset()) subset += (subset.empty() ? "" : ", ") + text(index);
        texts.push_back(m.src_conn() + "->" + m.dst_conn() + "[" + subset + "]");
    }
    return texts;
}

TEST(DotNode, FieldsSubstitutionSymbolsAndFlops) {
    BlasFunction fn;
    fn.b.add_container("s", types::Scalar(PrimitiveType::Int64), true);
    // n is the product 2N, so the flop count expected below is 2N + (2N - 1) = 4N - 1. The
    // constant incx adds nothing to the symbols; N comes from n and s from incy.
    DotNode& node = fn.dot(symbolic::mul(sym("N"), num(2)), num(2), sym("s"));
    EXPECT_EQ(node.code().value(), "DOT");
    EXPECT_EQ(node.toStr(), "DOT");
    EXPECT_EQ(node.inputs(), (std::vector<std::string>{"__x", "__y"}));
    EXPECT_EQ(node.outputs(), std::vector<std::string>{"__out"});

    EXPECT_EQ(names(node.symbols()), (std::vector<std::string>{"N", "s"}));
    // n multiplications and n - 1 additions.
    EXPECT_TRUE(symbolic::eq(node.flop(), symbolic::sub(symbolic::mul(num(4), sym("N")),
                                                        symbolic::one())))
        << text(node.flop());

    // N occurs in n alone, so the substitution must reach inside the product and leave both
    // increments as they were.
    node.replace(sym("N"), sym("M"));
    EXPECT_TRUE(symbolic::eq(node.n(), symbolic::mul(sym("M"), num(2))));
    EXPECT_TRUE(symbolic::eq(node.incx(), num(2)));
    EXPECT_TRUE(symbolic::eq(node.incy(), sym("s")));
    EXPECT_NO_THROW(fn.f.validate());
}

TEST(DotNode, EmitsTheCBLASCallOfItsPrecision) {
    BlasFunction fn;
    fn.b.add_container("s", types::Scalar(PrimitiveType::Int64), true);
    DotNode& d = fn.dot(sym("N"), num(2), sym("s"));
    // The routine takes n and the increments as C ints, and computes the offset of each
    // vector's far end in an int: beyond one, the loop sums, placing a negative increment's
    // elements from the far end as BLAS does.
    const std::string far_x = "((long long)(N) - 1) * (long long)(2)";
    // The order of the tests in the condition matters: once n and s are known to fit an int, the
    // product of the far end is at most about 2^62 in size and cannot overflow a long long. incx
    // is the constant 2 and needs no range test of its own.
    const std::string far_y = "((long long)(N) - 1) * (long long)(s)";
    EXPECT_EQ(emit(fn.f, d),
              "{\n"
              "    if ((N) >= -2147483647 - 1 && (N) <= 2147483647 && (s) >= -2147483647 - 1 && "
              "(s) <= 2147483647 && (" + far_x + ") >= -2147483647 - 1 && (" + far_x +
                  ") <= 2147483647 && (" + far_y + ") >= -2147483647 - 1 && (" + far_y +
                  ") <= 2147483647) {\n"
              "        __out = cblas_ddot(N, __x, 2, __y, s);\n"
              "    } else {\n"
              "        __out = 0;\n"
              "        for (long long __tovan_i = 0; __tovan_i < (N); ++__tovan_i) {\n"
              "            __out = __x[__tovan_i * (2)] * __y[(s) >= 0 ? __tovan_i * (s) : "
              "((N) - 1 - __tovan_i) * -(long long)(s)] + __out;\n"
              "        }\n"
              "    }\n"
              "}\n");
    // With every value a literal that fits, the call stands alone, even for n = 0.
    DotNode& s = fn.dot(num(0), num(1), num(1), df::ImplementationType_BLAS, BLAS_Precision::s);
    EXPECT_EQ(emit(fn.f, s), "{\n    __out = cblas_sdot(0, __x, 1, __y, 1);\n}\n");
    // 4294967298 is 2^32 + 2, beyond an int, so only the loop is left. The sign of -3 is known, so
    // y's index has no conditional: it starts at (n - 1) * 3 and falls to 0.
    DotNode& far = fn.dot(symbolic::integer(4294967298), num(0), num(-3));
    EXPECT_EQ(emit(fn.f, far),
              "{\n"
              "    __out = 0;\n"
              "    for (long long __tovan_i = 0; __tovan_i < (4294967298); ++__tovan_i) {\n"
              "        __out = __x[__tovan_i * (0)] * __y[((4294967298) - 1 - __tovan_i) * "
              "-(long long)(-3)] + __out;\n"
              "    }\n"
              "}\n");
    // n and the increment each fit an int; whether the far end's offset (n - 1) * inc does
    // decides the call (3 elements 1073741825 apart end 2^31 + 2 elements away).
    for (const auto& [n, inc, call] :
         {std::tuple{3LL, -2147483649LL, false}, std::tuple{3LL, -1073741825LL, false},
          std::tuple{3LL, 1073741824LL, false}, std::tuple{3LL, -1073741824LL, true},
          std::tuple{1LL, -2147483648LL, true}}) {
        SCOPED_TRACE(std::to_string(n) + " elements " + std::to_string(inc) + " apart");
        const std::string code =
            emit(fn.f, fn.dot(symbolic::integer(n), symbolic::integer(inc), num(1)));
        // Two steps of 1073741824 make 2147483648, one more than an int holds, while two steps of
        // -1073741824 make -2147483648, which just fits. A single element has offset 0, so there
        // only the increment itself has to fit.
        EXPECT_EQ(code.find("cblas_ddot") != std::string::npos, call) << code;
        // All values are literals, so the choice is made while emitting and no run-time test may
        // remain.
        EXPECT_EQ(code.find("if ("), std::string::npos) << code;
    }
    // No CBLAS header declares a half-precision dot: such a node runs as the loop.
    DotNode& h = fn.dot(num(8), num(1), num(1), df::ImplementationType_BLAS, BLAS_Precision::h);
    const std::string half = emit(fn.f, h);
    EXPECT_EQ(half.find("cblas_"), std::string::npos) << half;
    EXPECT_NE(half.find("for (long long __tovan_i = 0; __tovan_i < (8); ++__tovan_i)"),
              std::string::npos)
        << half;
    // Unlike h, precision c has no loop to fall back on: emitting it throws.
    DotNode& c = fn.dot(num(8), num(1), num(1), df::ImplementationType_BLAS, BLAS_Precision::c);
    EXPECT_EQ(error_of([&] { emit(fn.f, c); }), "Invalid BLAS_Precision value");

    // The frame binds the connectors to the operands and stores the result.
    const std::string frame = emit(fn.f, d, true);
    EXPECT_NE(frame.find("__x = "), std::string::npos) << frame;
    EXPECT_NE(frame.find("r = __out;"), std::string::npos) << frame;
}

TEST(DotNode, JSONRoundTripKeepsFieldsAndSpecialFunctions) {
    BlasFunction fn;
    // Fields differ from the defaults where they can, so one lost on the way shows up. zext_i64
    // checks that a special function is read back as itself and not as an unknown name.
    fn.dot(symbolic::zext_i64(sym("N")), num(2), num(3), df::ImplementationType_NONE,
           BLAS_Precision::s);
    const auto clone = fn.f.clone();
    const auto& block = static_cast<const scf::Block&>(clone->root().at(0).first);
    const auto& node = dynamic_cast<const DotNode&>(**block.dataflow().library_nodes().begin());
    EXPECT_EQ(node.precision(), BLAS_Precision::s);
    EXPECT_EQ(node.implementation_type().value(), "");
    EXPECT_TRUE(symbolic::eq(node.n(), symbolic::zext_i64(sym("N"))));
    EXPECT_TRUE(symbolic::eq(node.incx(), num(2)));
    EXPECT_TRUE(symbolic::eq(node.incy(), num(3)));
    // The id must survive the copy, since validation messages refer to a node by it.
    EXPECT_EQ(node.element_id(), (*static_cast<const scf::Block&>(fn.f.root().at(0).first)
                                        .dataflow()
                                        .library_nodes()
                                        .begin())
                                     ->element_id());

    DotNodeSerializer serializer;
    serializer::json object = serializer.serialize(node);
    EXPECT_EQ(object["code"], "DOT");
    // 115 is the character code of 's'; increments, being expressions, are stored as text.
    EXPECT_EQ(object["precision"], 115);
    EXPECT_EQ(object["incx"], "2");

    // The reader takes any precision; emitting it is what fails.
    object["debug_info"] = serializer::json::object();
    // debug_info is filled in by hand, from a default DebugInfo, before the object goes to the
    // reader.
    serializer::JSONSerializer().debug_info_to_json(object["debug_info"], DebugInfo());
    object["implementation_type"] = "BLAS";
    object["precision"] = 99;
    BlasFunction target;
    scf::Block& block2 = target.b.add_block(target.f.root());
    auto& read = dynamic_cast<DotNode&>(serializer.deserialize(object, target.b, block2));
    EXPECT_EQ(read.precision(), BLAS_Precision::c);

    // The other fields stay as the reader has just accepted them, so the code alone causes the
    // refusal.
    object["code"] = "GEMM";
    EXPECT_EQ(error_of([&] { serializer.deserialize(object, target.b, block2); }),
              "Invalid library node code");
}

TEST(DotNode, ExpandsIntoAZeroedOutputAndAFusedMultiplyAddLoop) {
    BlasFunction fn;
    // Occupies the first name the expansion would pick for its counter.
    fn.b.add_container("_i0", types::Scalar(PrimitiveType::Int64));
    // An unsigned s cannot be negative, which lets the expansion accept an increment known only at
    // run time.
    fn.b.add_container("s", types::Scalar(PrimitiveType::UInt64), true);
    DotNode& node = fn.dot(sym("N"), num(2), sym("s"), df::ImplementationType_NONE);
    fn.b.subject().root().at(0).second.assignments()[symbolic::symbol("M")] = num(3);
    analysis::AnalysisManager manager(fn.f);
    // Expansion replaces the block that held the node, so the checks below start again from the
    // function's root and no longer use the node.
    ASSERT_TRUE(node.expand(fn.b, manager));

    // The block became a sequence that keeps the block's transition assignments.
    ASSERT_EQ(fn.f.root().size(), 1u);
    auto& lowered = dynamic_cast<scf::Sequence&>(fn.f.root().at(0).first);
    EXPECT_EQ(fn.f.root().at(0).second.assignments().size(), 1u);
    ASSERT_EQ(lowered.size(), 2u);
    auto& init = dynamic_cast<scf::Block&>(lowered.at(0).first);
    EXPECT_EQ(memlet_texts(init.dataflow()),
              (std::vector<std::string>{"void->_in[]", "_out->void[]"}));

    // _i0 is taken, so the counter is _i1, a signed integer.
    auto& loop = dynamic_cast<scf::For&>(lowered.at(1).first);
    EXPECT_EQ(loop.indvar()->get_name(), "_i1");
    EXPECT_EQ(fn.f.type("_i1"), types::Scalar(PrimitiveType::Int64));
    // The comparison is strict, so for N = 0 the body does not run and the result keeps its
    // initial zero.
    EXPECT_EQ(text(loop.condition()), text(symbolic::Lt(sym("_i1"), sym("N"))));
    auto& body = dynamic_cast<scf::Block&>(loop.root().at(0).first);
    // At _i1 = 2 the body reads x at 4 and y at 2 * s. The third input has no subset: it is the
    // running sum, which the output writes back.
    EXPECT_EQ(memlet_texts(body.dataflow()),
              (std::vector<std::string>{"void->_in1[2*_i1]", "void->_in2[_i1*s]",
                                        "void->_in3[]", "__out->void[]"}));
    EXPECT_NO_THROW(fn.f.validate());
}

TEST(DotNode, DeclinesWhatItsLoopWouldComputeWrongAndChangesNothing) {
    struct Case {
        const char* description;
        // Applied after the node is built and before the function is recorded, so each case starts
        // from a node that differs from an expandable one in a single respect.
        std::function<void(BlasFunction&, DotNode&)> spoil;
        symbolic::Expression incx;
    };
    // The expanded loop indexes with i * inc. For three elements and an increment of -1 that would
    // be 0, -1, -2, in front of the array, where BLAS reads 2, 1, 0. An increment of unknown sign
    // might do the same, so both are declined.
    const std::vector<Case> cases = {
        {"negative increment", [](BlasFunction&, DotNode&) {}, num(-1)},
        {"increment of unknown sign", [](BlasFunction&, DotNode&) {}, sym("M")},
        {"operand with a subset",
         [](BlasFunction& fn, DotNode& node) {
             (*node.get_parent().in_edges(node).begin()).set_subset({num(1)});
         },
         num(1)},
        {"foreign node in the block",
         [](BlasFunction& fn, DotNode&) {
             // An access node with no tie to the DOT node is enough, because expansion replaces
             // the whole block and not just the node.
             fn.b.add_access(static_cast<scf::Block&>(fn.f.root().at(0).first), "A");
         },
         num(1)},
        {"missing input",
         [](BlasFunction& fn, DotNode& node) {
             auto& block = static_cast<scf::Block&>(fn.f.root().at(0).first);
             fn.b.remove_memlet(block, *node.get_parent().in_edges(node).begin());
         },
         num(1)},
        {"vector operand that is a scalar",
         [](BlasFunction& fn, DotNode& node) {
             (*node.get_parent().in_edges(node).begin()).set_base_type(fn.f.type("r"));
         },
         num(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BlasFunction fn;
        DotNode& node = fn.dot(sym("N"), c.incx, num(1), df::ImplementationType_NONE);
        c.spoil(fn, node);
        // Recorded after the spoiling, so that the comparison below sees only what expand does.
        const serializer::json before = fn.json();
        analysis::AnalysisManager manager(fn.f);
        EXPECT_FALSE(node.expand(fn.b, manager));
        // The JSON covers the whole function, so a container or block added before the refusal
        // would show here.
        EXPECT_EQ(fn.json(), before);
    }
}

} // namespace
} // namespace velk::math::blas::test
