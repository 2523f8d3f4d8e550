#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/analysis_manager.h"
#include "library_nodes/math/blas/gemm_node_serializer.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/blas/blas_fixture.h"

namespace velk::math::blas::test {
namespace {

using test_support::error_of;
using test_support::expect_invalid;

constexpr auto NoTrans = BLAS_Transpose::NoTrans;
constexpr auto Trans = BLAS_Transpose::Trans;

std::string text(const symbolic::Expression& e) { return e->__str__(); }

// The nodes of a graph as text, in insertion order: tasklets by code, constants by literal,
// access nodes by container.
std::vector<std::string> node_texts(const df::DataFlowGraph& graph) {
    std::vector<std::string> texts;
    for (const df::DataFlowNode& node : graph.nodes()) {
        if (const auto* tasklet = dynamic_cast<const df::Tasklet*>(&node)) {
            texts.push_back("tasklet " + std::to_string(static_cast<int>(tasklet->code())));
        } else if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&node)) {
            texts.push_back("const " + constant->data());
        } else {
            texts.push_back(dynamic_cast<const df::AccessNode&>(node).data());
        }
    }
    return texts;
}

std::vector<std::string> subsets(const df::DataFlowGraph& graph) {
    std::vector<std::string> texts;
    for (const df::Memlet& m : graph.edges()) {
        std::string subset;
        for (const auto& index : m.subset()) subset += (subset.empty() ? "" : ", ") + text(index);
        texts.push_back(subset);
    }
    return texts;
}

// Where an expansion put the nest: inside the one case of the test of the leading dimensions
// (K and N, the fixture's lda and ldb, may be 0 at run time), or right in the new sequence.
scf::Sequence& expanded_nest(StructuredVELK& function, const std::string& test = "") {
    auto& lowered = dynamic_cast<scf::Sequence&>(function.root().at(0).first);
    if (test.empty()) return lowered;
    EXPECT_EQ(lowered.size(), 1u);
    auto& branch = dynamic_cast<scf::IfElse&>(lowered.at(0).first);
    EXPECT_EQ(branch.size(), 1u);
    EXPECT_EQ(text(branch.at(0).second), test);
    return branch.at(0).first;
}

TEST(GEMMNode, FieldsTextFormSymbolsSubstitutionAndFlops) {
    BlasFunction fn;
    GEMMNode& node = fn.gemm({.trans_b = Trans});
    EXPECT_EQ(node.inputs(), (std::vector<std::string>{"__A", "__B", "__C", "__alpha", "__beta"}));
    EXPECT_EQ(node.outputs(), std::vector<std::string>{"__C"});
    EXPECT_EQ(node.toStr(), "GEMM(d, RowM, NT, M, N, K, K, N, N)");
    EXPECT_EQ(names(node.symbols()), (std::vector<std::string>{"K", "M", "N"}));

    // Five terms, each still carrying its condition.
    const symbolic::Expression flop = node.flop();
    const symbolic::Condition t = symbolic::__true__();
    const symbolic::Expression mn = symbolic::mul(sym("M"), sym("N"));
    const symbolic::Expression expected = symbolic::add(
        symbolic::add(symbolic::mul(t, symbolic::mul(mn, sym("K"))),
                      symbolic::mul(t, symbolic::mul(mn, symbolic::sub(sym("K"), num(1))))),
        symbolic::mul(t, symbolic::mul(num(3), mn)));
    EXPECT_TRUE(symbolic::eq(flop, expected)) << text(flop) << " vs " << text(expected);
    const symbolic::Condition f = symbolic::__false__();
    // Conditions are factors, not numbers: a false one stays in its term.
    const symbolic::Expression partial = symbolic::add(
        symbolic::add(symbolic::mul(t, symbolic::mul(mn, sym("K"))),
                      symbolic::mul(t, symbolic::mul(mn, symbolic::sub(sym("K"), num(1))))),
        symbolic::mul(f, symbolic::mul(num(3), mn)));
    EXPECT_TRUE(symbolic::eq(node.flops(t, f, f, t), partial)) << text(node.flops(t, f, f, t));

    node.replace(sym("M"), sym("P"));
    EXPECT_EQ(node.toStr(), "GEMM(d, RowM, NT, P, N, K, K, N, N)");
    // P names nothing of the function.
    EXPECT_EQ(error_of([&] { fn.f.validate(); }),
              "Symbol P in library node 3 is not a container of the function");
    fn.b.add_container("P", types::Scalar(PrimitiveType::Int64), true);
    EXPECT_NO_THROW(fn.f.validate());

    GEMMNode& bad = fn.gemm({.precision = BLAS_Precision::c, .layout = static_cast<BLAS_Layout>(0),
                             .trans_a = static_cast<BLAS_Transpose>(7)});
    EXPECT_EQ(error_of([&] { bad.toStr(); }), "Invalid BLAS_Transpose value");
    GEMMNode& layout = fn.gemm({.precision = BLAS_Precision::c,
                                .layout = static_cast<BLAS_Layout>(0)});
    EXPECT_EQ(error_of([&] { layout.toStr(); }), "Invalid BLAS_Layout value");
}

TEST(GEMMNode, EmitsTheCBLASCallAndRefusesValuesCBLASDoesNotHave) {
    BlasFunction fn;
    const GemmSpec sized{.m = "4", .n = "5", .k = "3", .lda = "3", .ldb = "5", .ldc = "5"};
    EXPECT_EQ(emit(fn.f, fn.gemm(sized)),
              "{\n    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 4, 5, 3, __alpha, "
              "__A, 3, __B, 5, __beta, __C, 5);\n}\n");
    EXPECT_EQ(emit(fn.f, fn.gemm({.precision = BLAS_Precision::s,
                                  .layout = BLAS_Layout::ColMajor,
                                  .trans_a = Trans,
                                  .trans_b = BLAS_Transpose::ConjTrans,
                                  .m = "4", .n = "5", .k = "3", .lda = "3", .ldb = "5",
                                  .ldc = "4"})),
              "{\n    cblas_sgemm(CblasColMajor, CblasTrans, CblasConjTrans, 4, 5, 3, __alpha, "
              "__A, 3, __B, 5, __beta, __C, 4);\n}\n");
    // No CBLAS header declares a half-precision GEMM: such a node runs as the loops.
    const std::string half = emit(fn.f, fn.gemm({.precision = BLAS_Precision::h, .m = "4",
                                                  .n = "5", .k = "3", .lda = "3", .ldb = "5",
                                                  .ldc = "5"}));
    EXPECT_EQ(half.find("cblas_"), std::string::npos) << half;
    EXPECT_NE(half.find("__fp16 __tovan_sum = 0;"), std::string::npos) << half;

    const struct {
        GemmSpec spec;
        const char* message;
    } refused[] = {
        {{.precision = BLAS_Precision::z}, "Invalid BLAS_Precision value"},
        // Any number but the two layouts would be read as some layout by the library.
        {{.layout = static_cast<BLAS_Layout>(0)}, "Invalid BLAS_Layout value"},
        {{.layout = static_cast<BLAS_Layout>(103)}, "Invalid BLAS_Layout value"},
        {{.trans_b = static_cast<BLAS_Transpose>(114)}, "Invalid BLAS_Transpose value"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(error_of([&] { emit(fn.f, fn.gemm(c.spec)); }), c.message);
    }

    // The frame binds the five inputs and stores C back.
    const std::string frame = emit(fn.f, fn.gemm(), true);
    for (const char* piece : {"__A = ", "__B = ", "__C = ", "__alpha = alpha;",
                              "__beta = 0.5;", "C = __C;"}) {
        EXPECT_NE(frame.find(piece), std::string::npos) << piece << "\n" << frame;
    }
}

// Lines of text, each indented by `indent` spaces more than written.
std::string indented(int indent, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += std::string(indent, ' ') + line + "\n";
    return text;
}

// The loops the emitted code computes with where BLAS cannot take the values: alpha and beta
// in the product's type, a fused sum from 0 that reads A and B only for alpha != 0, then
// sum * alpha + C * beta, without C for beta 0, as the expansion computes.
std::string product_loops(int indent, const std::string& m, const std::string& n,
                          const std::string& k, const std::string& a, const std::string& b,
                          const std::string& c) {
    return indented(
        indent,
        {"const double __tovan_alpha = __alpha;", "const double __tovan_beta = __beta;",
         "for (long long __tovan_i = 0; __tovan_i < (" + m + "); ++__tovan_i) {",
         "    for (long long __tovan_j = 0; __tovan_j < (" + n + "); ++__tovan_j) {",
         "        double __tovan_sum = 0;", "        if (__tovan_alpha != 0) {",
         "            for (long long __tovan_l = 0; __tovan_l < (" + k + "); ++__tovan_l) {",
         "                __tovan_sum = __A[" + a + "] * __B[" + b + "] + __tovan_sum;",
         "            }", "        }",
         "        __C[" + c + "] = __tovan_beta == 0 ? __tovan_sum * __tovan_alpha : "
         "__tovan_sum * __tovan_alpha + __C[" + c + "] * __tovan_beta;",
         "    }", "}"});
}

std::string scale_loops(int indent, const std::string& m, const std::string& n,
                        const std::string& c) {
    return indented(indent,
                    {"const double __tovan_beta = __beta;",
                     "for (long long __tovan_i = 0; __tovan_i < (" + m + "); ++__tovan_i) {",
                     "    for (long long __tovan_j = 0; __tovan_j < (" + n + "); ++__tovan_j) {",
                     "        __C[" + c + "] = __tovan_beta == 0 ? 0 : __tovan_beta * __C[" + c +
                         "];",
                     "    }", "}"});
}

// BLAS refuses negative sizes, so sizes known only at run time are tested first: no call and
// no change where m or n is not positive, beta * C without the call where k is not. It takes
// them as C ints, so where they may lie beyond one the loops compute instead. All of it runs
// only where the leading dimensions reach their minimum (K and N may be 0).
TEST(GEMMNode, EmitsTestsOfSizesThatMayBeBelowOne) {
    BlasFunction fn;
    const std::string call = "cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, "
                             "__alpha, __A, K, __B, N, __beta, __C, N);\n";
    const std::string row = "__tovan_i * (N) + __tovan_j";
    EXPECT_EQ(emit(fn.f, fn.gemm()),
              "{\n    if ((1 <= K && 1 <= N)) {\n"
              "        if ((M) > 0 && (N) > 0) {\n            if ((K) > 0) {\n"
              "                if ((M) <= 2147483647 && (N) <= 2147483647 && "
              "(K) <= 2147483647) {\n"
              "                    " + call + "                } else {\n" +
                  product_loops(20, "M", "N", "K", "__tovan_i * (K) + __tovan_l",
                                "__tovan_l * (N) + __tovan_j", row) +
                  "                }\n            } else {\n" + scale_loops(16, "M", "N", row) +
                  "            }\n        }\n    }\n}\n");
    EXPECT_EQ(emit(fn.f, fn.gemm({.m = "3", .k = "0", .lda = "1", .ldb = "max(1, N)",
                                  .ldc = "max(1, N)"})),
              "{\n    if ((N) > 0) {\n" +
                  scale_loops(8, "3", "N", "__tovan_i * (__tovan_max(1, N)) + __tovan_j") +
                  "    }\n}\n");
    EXPECT_EQ(emit(fn.f, fn.gemm({.layout = BLAS_Layout::ColMajor, .m = "3", .n = "2",
                                  .k = "-1", .lda = "3", .ldb = "1", .ldc = "LC"})),
              "{\n    if (3 <= LC) {\n" +
                  scale_loops(8, "3", "2", "__tovan_i + __tovan_j * (LC)") + "    }\n}\n");
    for (const GemmSpec& empty : {GemmSpec{.m = "0"}, GemmSpec{.n = "-2", .k = "3"}}) {
        EXPECT_EQ(emit(fn.f, fn.gemm(empty)), "{\n}\n");
    }
}

// The call runs only where BLAS takes what it is given: every size and leading dimension in a
// C int. What is known now is not tested; what can never hold leaves the loops alone,
// addressed in the node's layout and transpositions. The leading dimensions' minimum is tested
// around both.
TEST(GEMMNode, EmitsTestsOfWhatBLASTakesAsInts) {
    const auto ColMajor = BLAS_Layout::ColMajor;
    const char* const never = "loops only";
    const struct {
        GemmSpec spec;
        const char* bounds;     // the test of the leading dimensions; empty where none
        const char* condition;  // of the call; empty where it needs none
    } cases[] = {
        {{.m = "4", .n = "5", .k = "3", .lda = "3", .ldb = "5", .ldc = "5"}, "", ""},
        {{.m = "4", .n = "5", .k = "3", .lda = "LA", .ldb = "5", .ldc = "5"}, "3 <= LA",
         "(LA) <= 2147483647"},
        // The defaults of the Python builder reach their minimum.
        {{.m = "4", .lda = "max(1, K)", .ldb = "max(1, N)", .ldc = "max(1, N)"}, "",
         "(N) <= 2147483647 && (K) <= 2147483647"},
        {{.trans_a = Trans, .lda = "M + 1", .ldb = "max(1, N)", .ldc = "max(1, N)"},
         "1 <= 1 + M",
         "(M) <= 2147483647 && (N) <= 2147483647 && (K) <= 2147483647 && "
         "(1 + M) <= 2147483647"},
        {{.layout = ColMajor, .m = "4", .n = "5", .k = "3", .lda = "LA", .ldb = "LB",
          .ldc = "LC"},
         "(3 <= LB && 4 <= LA && 4 <= LC)",
         "(LA) <= 2147483647 && (LB) <= 2147483647 && (LC) <= 2147483647"},
        {{.m = "4", .n = "5", .k = "3", .lda = "4294967299", .ldb = "5", .ldc = "5"}, "",
         never},
        {{.m = "2147483648", .n = "5", .k = "3", .lda = "3", .ldb = "5", .ldc = "5"}, "",
         never},
    };
    for (const auto& c : cases) {
        BlasFunction fn;
        for (const char* ld : {"LA", "LB", "LC"}) {
            fn.b.add_container(ld, types::Scalar(PrimitiveType::Int64), true);
        }
        GEMMNode& node = fn.gemm(c.spec);
        SCOPED_TRACE(node.toStr());
        const std::string code = emit(fn.f, node);
        if (*c.bounds == '\0') {
            // Every comparison left is one of the int range.
            for (std::size_t at = code.find(" <= "); at != std::string::npos;
                 at = code.find(" <= ", at + 1)) {
                EXPECT_EQ(code.compare(at, 14, " <= 2147483647"), 0) << code;
            }
        } else {
            EXPECT_EQ(code.find("{\n    if (" + std::string(c.bounds) + ") {\n"), 0u) << code;
        }
        if (c.condition == never) {
            EXPECT_EQ(code.find("cblas_"), std::string::npos) << code;
            EXPECT_NE(code.find("__tovan_sum"), std::string::npos) << code;
        } else if (*c.condition == '\0') {
            EXPECT_EQ(code.find("__tovan_sum"), std::string::npos) << code;
        } else {
            EXPECT_NE(code.find("if (" + std::string(c.condition) + ") {\n"), std::string::npos)
                << code;
            EXPECT_NE(code.find("} else {"), std::string::npos) << code;
        }
    }
    // Column-major, both transposed: op(A)(i, l) = A(l, i) at l + i * lda, op(B)(l, j) at
    // j + l * ldb, C(i, j) at i + j * ldc.
    BlasFunction fn;
    const std::string code = emit(fn.f, fn.gemm({.layout = ColMajor, .trans_a = Trans,
                                                  .trans_b = Trans, .m = "4", .n = "5",
                                                  .k = "3", .lda = "3", .ldb = "5",
                                                  .ldc = "4294967296"}));
    EXPECT_EQ(code, "{\n" + product_loops(4, "4", "5", "3", "__tovan_l + __tovan_i * (3)",
                                          "__tovan_j + __tovan_l * (5)",
                                          "__tovan_i + __tovan_j * (4294967296)") +
                        "}\n");
}

// A leading dimension must reach the length of the lines it steps over (rows in row-major
// order, columns in column-major order, of A and B before transposition), and 1: a number is
// compared as such, an expression where it differs from its extent by a constant.
TEST(GEMMNode, ValidateRefusesALeadingDimensionProvablyBelowItsMinimum) {
    const auto ColMajor = BLAS_Layout::ColMajor;
    const struct {
        GemmSpec spec;
        const char* message;  // after "Library node <id> (GEMM): "; empty where it passes
    } cases[] = {
        {{.k = "3", .lda = "2"}, "lda 2 is below its minimum max(1, k) = 3"},
        {{.trans_a = Trans, .m = "4", .lda = "3"}, "lda 3 is below its minimum max(1, m) = 4"},
        {{.layout = ColMajor, .m = "4", .lda = "3", .ldc = "4"},
         "lda 3 is below its minimum max(1, m) = 4"},
        {{.n = "5", .ldb = "4"}, "ldb 4 is below its minimum max(1, n) = 5"},
        {{.trans_b = Trans, .k = "3", .lda = "3", .ldb = "2"},
         "ldb 2 is below its minimum max(1, k) = 3"},
        {{.layout = ColMajor, .m = "6", .lda = "6", .ldb = "K", .ldc = "5"},
         "ldc 5 is below its minimum max(1, m) = 6"},
        // BLAS wants at least 1 even for an empty matrix or a size known only at run time.
        {{.k = "0", .lda = "0"}, "lda 0 is below its minimum 1"},
        {{.ldc = "0"}, "ldc 0 is below its minimum 1"},
        {{.ldb = "-3"}, "ldb -3 is below its minimum 1"},
        {{.k = "3", .lda = "3"}, ""},
        {{.k = "3", .lda = "7"}, ""},
        {{.trans_a = Trans, .m = "9", .lda = "9"}, ""},
        {{.lda = "1"}, ""},
        {{.k = "3", .lda = "K"}, ""},
        // An expression below its extent by a constant is below max(1, extent) for every value.
        {{.lda = "K - 1"}, "lda -1 + K is below its minimum max(1, k)"},
        {{.ldb = "N - 1"}, "ldb -1 + N is below its minimum max(1, n)"},
        {{.ldc = "N - 2"}, "ldc -2 + N is below its minimum max(1, n)"},
        {{.layout = ColMajor, .lda = "M", .ldb = "K", .ldc = "M - 1"},
         "ldc -1 + M is below its minimum max(1, m)"},
        {{.trans_b = Trans, .ldb = "K + 1 - 2"}, "ldb -1 + K is below its minimum max(1, k)"},
        // Undecided until the code runs, which tests it.
        {{.lda = "M - 1"}, ""},
        {{.lda = "max(1, K - 1)"}, ""},
        {{.ldb = "N + 1"}, ""},
    };
    for (const auto& c : cases) {
        BlasFunction fn;
        GEMMNode& node = fn.gemm(c.spec);
        SCOPED_TRACE(node.toStr());
        if (*c.message == '\0') {
            EXPECT_NO_THROW(fn.f.validate());
        } else {
            expect_invalid([&] { fn.f.validate(); }, "Library node " +
                                                         std::to_string(node.element_id()) +
                                                         " (GEMM): " + c.message);
        }
    }
}

TEST(GEMMNode, JSONRoundTripKeepsEveryField) {
    BlasFunction fn;
    fn.gemm({.implementation = df::ImplementationType_NONE, .precision = BLAS_Precision::s,
             .layout = BLAS_Layout::ColMajor, .trans_a = Trans});
    const auto clone = fn.f.clone();
    const auto& block = static_cast<const scf::Block&>(clone->root().at(0).first);
    const auto& node = dynamic_cast<const GEMMNode&>(**block.dataflow().library_nodes().begin());
    EXPECT_EQ(node.toStr(), "GEMM(s, ColM, TN, M, N, K, K, N, N)");
    EXPECT_EQ(node.implementation_type().value(), "");
    EXPECT_EQ(clone->element_counter(), fn.f.element_counter());

    GEMMNodeSerializer serializer;
    serializer::json object = serializer.serialize(node);
    EXPECT_EQ(object["precision"], 115);
    EXPECT_EQ(object["layout"], 102);
    EXPECT_EQ(object["trans_a"], 112);
    EXPECT_EQ(object["trans_b"], 111);
    EXPECT_EQ(object["ldc"], "N");

    // Values outside the enumerations are refused, naming their key.
    object["debug_info"] = serializer::json::object();
    serializer::JSONSerializer().debug_info_to_json(object["debug_info"], DebugInfo());
    object["implementation_type"] = "BLAS";
    BlasFunction target;
    scf::Block& block2 = target.b.add_block(target.f.root());
    auto& read = dynamic_cast<GEMMNode&>(serializer.deserialize(object, target.b, block2));
    EXPECT_EQ(read.layout(), BLAS_Layout::ColMajor);
    object["layout"] = 0;
    EXPECT_EQ(error_of([&] { serializer.deserialize(object, target.b, block2); }),
              "JSON: layout must be one of 101, 102: 0");
    object["layout"] = 102;

    object["code"] = "DOT";
    EXPECT_EQ(error_of([&] { serializer.deserialize(object, target.b, block2); }),
              "Invalid library node code");
}

TEST(GEMMNode, ExpandsIntoTwoMapsAroundAnAccumulatingLoop) {
    BlasFunction fn;
    GEMMNode& node = fn.gemm({.implementation = df::ImplementationType_NONE, .beta = "0.5"});
    analysis::AnalysisManager manager(fn.f);
    ASSERT_TRUE(node.expand(fn.b, manager));
    EXPECT_NO_THROW(fn.f.validate());

    for (const char* name : {"_sum0", "scaled_sum_temp0", "scaled_input_temp0"}) {
        EXPECT_EQ(fn.f.type(name), types::Scalar(PrimitiveType::Double)) << name;
    }
    // alpha is known at run time only: tested once before the nest, which skips A and B
    // where it is 0. Both run only where lda and ldb reach their minimum.
    scf::Sequence& lowered = expanded_nest(fn.f, "And(1 <= K, 1 <= N)");
    ASSERT_EQ(lowered.size(), 2u);
    auto& alpha_test = dynamic_cast<scf::Block&>(lowered.at(0).first);
    EXPECT_EQ(node_texts(alpha_test.dataflow()),
              (std::vector<std::string>{"alpha", "const 0.0", "tasklet 8", "_alpha_is_zero0"}));
    EXPECT_EQ(fn.f.type("_alpha_is_zero0"), types::Scalar(PrimitiveType::Bool));
    auto& i_map = dynamic_cast<scf::Map&>(lowered.at(1).first);
    auto& j_map = dynamic_cast<scf::Map&>(i_map.root().at(0).first);
    EXPECT_EQ(i_map.indvar()->get_name(), "_i0");
    EXPECT_EQ(j_map.indvar()->get_name(), "_j0");
    ASSERT_EQ(j_map.root().size(), 3u);
    auto& init = dynamic_cast<scf::Block&>(j_map.root().at(0).first);
    auto& alpha_branch = dynamic_cast<scf::IfElse&>(j_map.root().at(1).first);
    ASSERT_EQ(alpha_branch.size(), 1u);
    EXPECT_EQ(text(alpha_branch.at(0).second),
              text(symbolic::Eq(sym("_alpha_is_zero0"), symbolic::zero())));
    auto& k_loop = dynamic_cast<scf::For&>(alpha_branch.at(0).first.at(0).first);
    auto& final_block = dynamic_cast<scf::Block&>(j_map.root().at(2).first);
    EXPECT_EQ(k_loop.indvar()->get_name(), "_k0");
    EXPECT_EQ(text(k_loop.condition()), text(symbolic::Lt(sym("_k0"), sym("K"))));
    EXPECT_EQ(node_texts(init.dataflow()),
              (std::vector<std::string>{"_sum0", "const 0.0", "tasklet 0"}));
    auto& body = dynamic_cast<scf::Block&>(k_loop.root().at(0).first);
    EXPECT_EQ(node_texts(body.dataflow()),
              (std::vector<std::string>{"A", "B", "tasklet 7", "_sum0", "_sum0"}));
    const auto index = [](const char* row, const char* ld, const char* column) {
        return text(symbolic::add(symbolic::mul(sym(row), sym(ld)), sym(column)));
    };
    EXPECT_EQ(subsets(body.dataflow()),
              (std::vector<std::string>{"", index("_i0", "K", "_k0"), index("_k0", "N", "_j0"),
                                        ""}));
    EXPECT_EQ(node_texts(final_block.dataflow()),
              (std::vector<std::string>{"_sum0", "C", "tasklet 4", "alpha", "scaled_sum_temp0",
                                        "tasklet 4", "const 0.5", "scaled_input_temp0",
                                        "tasklet 2", "C"}));
    EXPECT_EQ(subsets(final_block.dataflow()),
              (std::vector<std::string>{"", "", "", index("_i0", "N", "_j0"), "", "", "", "",
                                        index("_i0", "N", "_j0")}));

    // A second expansion takes the next free names.
    GEMMNode& second = fn.gemm({.implementation = df::ImplementationType_NONE});
    ASSERT_TRUE(second.expand(fn.b, manager));
    EXPECT_TRUE(fn.f.exists("_i1") && fn.f.exists("_sum1") && fn.f.exists("scaled_input_temp1"));
}

TEST(GEMMNode, ConstantZeroBetaDoesNotReadC) {
    BlasFunction fn;
    GEMMNode& node = fn.gemm({.implementation = df::ImplementationType_NONE, .beta = "0.0"});
    analysis::AnalysisManager manager(fn.f);
    ASSERT_TRUE(node.expand(fn.b, manager));
    EXPECT_NO_THROW(fn.f.validate());
    EXPECT_FALSE(fn.f.exists("scaled_input_temp0"));
    scf::Sequence& lowered = expanded_nest(fn.f, "And(1 <= K, 1 <= N)");
    auto& i_map = dynamic_cast<scf::Map&>(lowered.at(1).first);
    auto& j_map = dynamic_cast<scf::Map&>(i_map.root().at(0).first);
    auto& final_block = dynamic_cast<scf::Block&>(j_map.root().at(2).first);
    EXPECT_EQ(node_texts(final_block.dataflow()),
              (std::vector<std::string>{"_sum0", "tasklet 4", "alpha", "C"}));
    // C is only written.
    EXPECT_EQ(final_block.dataflow().reads().size(), 2u);
}

// BLAS reads no C where beta is 0 and no A or B where alpha is 0, so NaN there never shows.
// A literal plainly 0 or not decides while expanding; one that only some types round to 0
// (1e-50 is 0 as a Float, not as a Double), like a container, is tested at run time, in the
// product's type.
TEST(GEMMNode, ZeroScalarsKeepOperandsUnread) {
    for (const auto& [alpha, decided, reads_a] :
         {std::tuple{"0.0", true, false}, std::tuple{"-0", true, false},
          std::tuple{"1.5", true, true}, std::tuple{"1e-50", false, true},
          std::tuple{"1e-50f", false, true}}) {
        SCOPED_TRACE(alpha);
        BlasFunction fn;
        GEMMNode& node = fn.gemm(
            {.implementation = df::ImplementationType_NONE, .alpha = alpha, .beta = "2.0"});
        analysis::AnalysisManager manager(fn.f);
        ASSERT_TRUE(node.expand(fn.b, manager));
        EXPECT_NO_THROW(fn.f.validate());
        EXPECT_EQ(fn.f.exists("_alpha_is_zero0"), !decided);
        scf::Sequence& lowered = expanded_nest(fn.f, "And(1 <= K, 1 <= N)");
        auto& i_map = dynamic_cast<scf::Map&>(lowered.at(decided ? 0 : 1).first);
        auto& j_map = dynamic_cast<scf::Map&>(i_map.root().at(0).first);
        EXPECT_EQ(j_map.root().size(), reads_a ? 3u : 2u);  // the loop over k, or none
    }
    BlasFunction fn;
    fn.b.add_container("beta", types::Scalar(PrimitiveType::Double), true);
    GEMMNode& node = fn.gemm(
        {.implementation = df::ImplementationType_NONE, .alpha = "1.5", .beta = "beta"});
    analysis::AnalysisManager manager(fn.f);
    ASSERT_TRUE(node.expand(fn.b, manager));
    EXPECT_NO_THROW(fn.f.validate());
    scf::Sequence& lowered = expanded_nest(fn.f, "And(1 <= K, 1 <= N)");
    auto& i_map = dynamic_cast<scf::Map&>(lowered.at(1).first);
    auto& j_map = dynamic_cast<scf::Map&>(i_map.root().at(0).first);
    EXPECT_TRUE(dynamic_cast<scf::For*>(&j_map.root().at(1).first) != nullptr);
    auto& beta_branch = dynamic_cast<scf::IfElse&>(j_map.root().at(2).first);
    ASSERT_EQ(beta_branch.size(), 2u);
    EXPECT_EQ(text(beta_branch.at(0).second),
              text(symbolic::Ne(sym("_beta_is_zero0"), symbolic::zero())));
    // Where beta is 0, C is only written.
    auto& only_write = dynamic_cast<scf::Block&>(beta_branch.at(0).first.at(0).first);
    EXPECT_EQ(node_texts(only_write.dataflow()),
              (std::vector<std::string>{"_sum0", "tasklet 4", "const 1.5", "C"}));
    auto& scaled = dynamic_cast<scf::Block&>(beta_branch.at(1).first.at(0).first);
    EXPECT_EQ(node_texts(scaled.dataflow()),
              (std::vector<std::string>{"_sum0", "C", "tasklet 4", "const 1.5", "scaled_sum_temp0",
                                        "tasklet 4", "beta", "scaled_input_temp0", "tasklet 2",
                                        "C"}));
}

// The nest runs only where every leading dimension reaches its minimum, tested at run time
// where it is not known: ldc >= n there, rows of C lie apart and each (i, j) writes its own
// element, so both loops are maps.
TEST(GEMMNode, TheNestRunsWhereLeadingDimensionsReachTheirMinimum) {
    for (const auto& [ldc, test] :
         {std::pair{"N", "1 <= N"}, std::pair{"max(1, N)", ""}, std::pair{"N + 2", "1 <= 2 + N"},
          std::pair{"LC", "And(1 <= LC, N <= LC)"}, std::pair{"2", "N <= 2"}}) {
        SCOPED_TRACE(ldc);
        BlasFunction fn;
        fn.b.add_container("LC", types::Scalar(PrimitiveType::Int64), true);
        GEMMNode& node = fn.gemm({.implementation = df::ImplementationType_NONE, .alpha = "1.5",
                                  .lda = "max(1, K)", .ldb = "max(1, N)", .ldc = ldc});
        analysis::AnalysisManager manager(fn.f);
        ASSERT_TRUE(node.expand(fn.b, manager));
        EXPECT_NO_THROW(fn.f.validate());
        scf::Sequence& lowered = expanded_nest(fn.f, test);
        auto& rows = dynamic_cast<scf::Map&>(lowered.at(0).first);
        EXPECT_NO_THROW(dynamic_cast<scf::Map&>(rows.root().at(0).first));
    }
}

TEST(GEMMNode, DeclinesWhatItsNestWouldComputeWrongAndChangesNothing) {
    using Spoil = std::function<void(BlasFunction&, GEMMNode&)>;
    const Spoil none = [](BlasFunction&, GEMMNode&) {};
    const auto memlet_of = [](GEMMNode& node, const std::string& connector) -> df::Memlet& {
        for (df::Memlet& m : node.get_parent().in_edges(node)) {
            if (m.dst_conn() == connector) return m;
        }
        throw std::logic_error("no memlet");
    };
    const struct {
        const char* description;
        GemmSpec spec;
        Spoil spoil;
    } cases[] = {
        {"transposed A", {.trans_a = Trans}, none},
        {"transposed B", {.trans_b = Trans}, none},
        {"column-major", {.layout = BLAS_Layout::ColMajor}, none},
        {"complex precision", {.precision = BLAS_Precision::c}, none},
        {"A with a subset", {},
         [&](BlasFunction&, GEMMNode& node) { memlet_of(node, "__A").set_subset({num(2)}); }},
        {"alpha with a subset", {},
         [&](BlasFunction& fn, GEMMNode& node) {
             memlet_of(node, "__alpha").set_subset({num(0)});
             memlet_of(node, "__alpha").set_base_type(fn.f.type("A"));
         }},
        // Read with an empty subset, a pointer alpha has no element to multiply by.
        {"alpha a pointer", {.alpha = "x"}, none},
        {"B not a pointer", {},
         [&](BlasFunction& fn, GEMMNode& node) {
             memlet_of(node, "__B").set_base_type(fn.f.type("r"));
         }},
        {"foreign node", {},
         [](BlasFunction& fn, GEMMNode&) {
             fn.b.add_access(static_cast<scf::Block&>(fn.f.root().at(0).first), "y");
         }},
        {"missing beta", {},
         [&](BlasFunction& fn, GEMMNode& node) {
             fn.b.remove_memlet(static_cast<scf::Block&>(fn.f.root().at(0).first),
                                memlet_of(node, "__beta"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BlasFunction fn;
        GemmSpec spec = c.spec;
        spec.implementation = df::ImplementationType_NONE;
        GEMMNode& node = fn.gemm(spec);
        c.spoil(fn, node);
        const serializer::json before = fn.json();
        analysis::AnalysisManager manager(fn.f);
        EXPECT_FALSE(node.expand(fn.b, manager));
        EXPECT_EQ(fn.json(), before);
    }
}

TEST(GEMMNode, AnUnexpectedInputIsRefusedBeforeAnyChange) {
    BlasFunction fn;
    GEMMNode& node = fn.gemm({.implementation = df::ImplementationType_NONE});
    node.inputs().push_back("__D");
    auto& block = static_cast<scf::Block&>(fn.f.root().at(0).first);
    fn.b.add_computational_memlet(block, fn.b.add_access(block, "y"), node, "__D", {},
                                  fn.f.type("y"));
    const serializer::json before = fn.json();
    analysis::AnalysisManager manager(fn.f);
    expect_invalid([&] { node.expand(fn.b, manager); }, "GEMMNode has unexpected input: __D");
    EXPECT_EQ(fn.json(), before);
}

} // namespace
} // namespace velk::math::blas::test
