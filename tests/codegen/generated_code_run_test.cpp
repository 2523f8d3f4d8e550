/*
 * Checks generated C++ by running it. A test adds its containers first, then the control flow that
 * names them, and passes the finished function to CompiledFunction, which compiles and loads it;
 * the test then calls the loaded symbol and compares results with values worked out by hand. The
 * cast in get() checks nothing, so the signature written in a test must match the containers added
 * as arguments, in the order they were added. Two tests also search the generated text, where
 * behaviour alone would not show the point.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "builder/velk_builder.h"
#include "codegen/generated_code.h"
#include "codegen/twice_node.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

// Functions built through the builders, generated, compiled and linked as the compile driver
// does, loaded and run.

// The layout generated code gives the structures of StructuresInDependencyOrder, declared
// outside any namespace like the generated ones.
struct PickInner {
    // The member is named by position, as the member access in the generated code expects.
    double member_0;
};
// Must agree in member order and types with the structure the test describes to the builder, since
// the test passes a pointer to this type straight into the compiled library.
struct PickOuter {
    // Four doubles held in place, not behind a pointer, so PickInner has to be complete before
    // this type is declared.
    PickInner member_0[4];
    std::int32_t member_1;
};

namespace velk::test_support {
namespace {

namespace scf = structured_control_flow;
namespace df = data_flow;
using builder::StructuredVELKBuilder;
using symbolic::Expression;
using symbolic::Symbol;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const std::string& name) {
    return symbolic::symbol(name);
}
Expression num(std::int64_t value) {
    return symbolic::integer(value);
}
Scalar f64() {
    return Scalar(PrimitiveType::Double);
}
Scalar i64() {
    return Scalar(PrimitiveType::Int64);
}
types::Pointer pointer_to(const types::IType& pointee) {
    return types::Pointer(pointee);
}

// The loop starts at 0, runs while i < n and steps by 1, so n = 0 runs no iteration. The variable
// i is a container of the function that the caller adds beforehand, which lets two loops in turn
// use the same one. The caller fills the returned loop through its root().
scf::For& counting_loop(StructuredVELKBuilder& b, scf::Sequence& parent, const char* i,
                        const char* n) {
    return b.add_for(parent, sym(i), symbolic::Lt(sym(i), sym(n)), num(0),
                     symbolic::add(sym(i), num(1)));
}

// out[index] = in1[index] <code> in2[index] in the block, where a scalar container is read
// and written whole and an empty name stands for the constant 2.0.
void binary(StructuredVELKBuilder& b, scf::Block& block, df::TaskletCode code,
            const std::string& out, const std::string& in1, const std::string& in2,
            const symbolic::Subset& index) {
    const Scalar element = f64();
    const types::Pointer array = pointer_to(element);
    // Asks the function under construction for the type, so the containers named in a call must
    // have been added before it.
    auto is_scalar = [&](const std::string& name) {
        return b.subject().type(name).type_id() == types::TypeID::Scalar;
    };
    auto& t = b.add_tasklet(block, code, "_out", {"_in1", "_in2"});
    // Numbers the connectors in argument order: in1 goes to _in1 and in2 to _in2. That order would
    // matter for an operation that does not commute.
    int k = 1;
    for (const std::string& in : {in1, in2}) {
        const std::string connector = "_in" + std::to_string(k++);
        // The empty name has to be handled before is_scalar, which would otherwise look up a
        // container with no name.
        if (in.empty()) {
            b.add_computational_memlet(block, b.add_constant(block, "2.0", element), t, connector,
                                       {}, element);
        } else if (is_scalar(in)) {
            // A name used as both input and output, such as acc in acc = acc + tmp[i], gets one
            // access node for the read here and another for the write below.
            b.add_computational_memlet(block, b.add_access(block, in), t, connector, {}, element);
        } else {
            // The same index serves the array operands on both sides, so one call cannot read A[i]
            // and write B[0].
            b.add_computational_memlet(block, b.add_access(block, in), t, connector, index, array);
        }
    }
    if (is_scalar(out)) {
        b.add_computational_memlet(block, t, "_out", b.add_access(block, out), {}, element);
    } else {
        b.add_computational_memlet(block, t, "_out", b.add_access(block, out), index, array);
    }
}

TEST(GeneratedCodeRun, ForLoopOverArrays) {
    StructuredVELKBuilder b("vadd", FunctionType_CPU);
    // The flag true makes a container an argument. The parameters are therefore A, B, C and n in
    // that order, while i, added without it, becomes a local.
    for (const char* name : {"A", "B", "C"}) b.add_container(name, pointer_to(f64()), true);
    b.add_container("n", i64(), true);
    b.add_container("i", i64());
    auto& loop = counting_loop(b, b.subject().root(), "i", "n");
    binary(b, b.add_block(loop.root()), df::fp_add, "C", "A", "B", {sym("i")});

    CompiledFunction compiled(b.subject());
    // c has one element more than the loop covers. Its last -1 must survive, which shows that the
    // loop stops at n = 3.
    std::vector<double> a{1, 2, 3}, bb{10, 20, 30}, c(4, -1);
    compiled.get<void(double*, double*, double*, std::int64_t)>()(a.data(), bb.data(), c.data(), 3);
    EXPECT_EQ(c, (std::vector<double>{11, 22, 33, -1}));
}

TEST(GeneratedCodeRun, IfElseIfChainTakesTheFirstTrueCase) {
    StructuredVELKBuilder b("classify", FunctionType_CPU, i64());
    b.add_container("x", i64(), true);
    b.add_container("r", i64());
    auto& chain = b.add_if_else(b.subject().root());
    const Symbol x = sym("x");
    // The conditions overlap on purpose: -5 meets both x < 0 and x < 10, and 0 meets the last
    // three. Only a chain that stops at the first match gives -1 and 0. Together they cover all
    // integers, so r is assigned on every path to the return.
    const std::pair<symbolic::Condition, std::int64_t> cases[] = {
        {symbolic::Lt(x, num(0)), -1},
        {symbolic::Eq(x, num(0)), 0},
        {symbolic::Lt(x, num(10)), 1},
        {symbolic::Ge(x, num(0)), 2},
    };
    for (const auto& [condition, value] : cases) {
        b.add_block(b.add_case(chain, condition), {{sym("r"), num(value)}});
    }
    b.add_return(b.subject().root(), "r");

    CompiledFunction compiled(b.subject());
    auto classify = compiled.get<std::int64_t(std::int64_t)>();
    EXPECT_EQ(classify(-5), -1);
    EXPECT_EQ(classify(0), 0);
    EXPECT_EQ(classify(9), 1);
    EXPECT_EQ(classify(10), 2);
}

TEST(GeneratedCodeRun, WhileLoopWithBreakAndContinue) {
    // s = sum of 1..n without 3 and 5.
    StructuredVELKBuilder b("sum", FunctionType_CPU, i64());
    b.add_container("n", i64(), true);
    b.add_container("i", i64());
    b.add_container("s", i64());
    auto& root = b.subject().root();
    // Both locals get their start value here, before the loop first tests i.
    b.add_block(root, {{sym("i"), num(0)}, {sym("s"), num(0)}});
    auto& loop = b.add_while(root);
    // The exit test comes before the increment, so sum(0) leaves in the first round with s still
    // 0.
    b.add_break(b.add_case(b.add_if_else(loop.root()), symbolic::Ge(sym("i"), sym("n"))));
    // The increment has to stand before the continue cases. After them, i would stay at 3 and the
    // loop would never end.
    b.add_block(loop.root(), {{sym("i"), symbolic::add(sym("i"), num(1))}});
    auto& skip = b.add_if_else(loop.root());
    b.add_continue(b.add_case(skip, symbolic::Eq(sym("i"), num(3))));
    b.add_continue(b.add_case(skip, symbolic::Eq(sym("i"), num(5))));
    // Reached only when neither continue was taken. For n = 6 it adds 1, 2, 4 and 6, giving 13; i
    // = 6 is still added because the exit test saw i = 5.
    b.add_block(loop.root(), {{sym("s"), symbolic::add(sym("s"), sym("i"))}});
    b.add_return(root, "s");

    CompiledFunction compiled(b.subject());
    auto sum = compiled.get<std::int64_t(std::int64_t)>();
    EXPECT_EQ(sum(0), 0);
    EXPECT_EQ(sum(6), 1 + 2 + 4 + 6);
    EXPECT_EQ(sum(10), 55 - 3 - 5);
}

TEST(GeneratedCodeRun, SwappingTransitionKeepsBothValues) {
    StructuredVELKBuilder b("swap", FunctionType_CPU, i64());
    b.add_container("a", i64(), true);
    b.add_container("b", i64(), true);
    // The assignments of one block all read the values from before the block, so (1, 2) becomes
    // (2, 1). Done one after the other they would give (2, 2).
    b.add_block(b.subject().root(), {{sym("a"), sym("b")}, {sym("b"), sym("a")}});
    // Packs both values into the one result: 2 * 10 + 1 = 21. A lost value would show as 22.
    b.add_block(b.subject().root(),
                {{sym("a"), symbolic::add(symbolic::mul(sym("a"), num(10)), sym("b"))}});
    b.add_return(b.subject().root(), "a");

    CompiledFunction compiled(b.subject());
    EXPECT_EQ((compiled.get<std::int64_t(std::int64_t, std::int64_t)>()(1, 2)), 21);
}

TEST(GeneratedCodeRun, ReturnFreesManagedHeapStorage) {
    // tmp[i] = 2 * A[i] on the heap, then acc = sum of tmp; returns early with -1 when n > cap.
    StructuredVELKBuilder b("total", FunctionType_CPU, f64());
    b.add_container("A", pointer_to(f64()), true);
    b.add_container("n", i64(), true);
    b.add_container("cap", i64(), true);
    b.add_container("i", i64());
    b.add_container("acc", f64());
    b.add_container("bad", f64());
    // Room for n doubles, 8 * n bytes. With both allocation types managed, the generated code
    // itself handles the storage, and the test looks for its free calls below.
    types::StorageType heap("CPU_Heap", symbolic::mul(num(8), sym("n")),
                            types::AllocationType_Managed, types::AllocationType_Managed);
    b.add_container("tmp", types::Pointer(heap, 0, "", f64()));
    auto& root = b.subject().root();

    // cap < n is the same as n > cap, the case to refuse.
    auto& early = b.add_case(b.add_if_else(root), symbolic::Lt(sym("cap"), sym("n")));
    auto& refuse = b.add_block(early);
    auto& minus_one = b.add_tasklet(refuse, df::assign, "_out", {"_in"});
    b.add_computational_memlet(refuse, b.add_constant(refuse, "-1.0", f64()), minus_one, "_in", {},
                               f64());
    // The value goes through a container of its own because the return names a container, not a
    // constant.
    b.add_computational_memlet(refuse, minus_one, "_out", b.add_access(refuse, "bad"), {}, f64());
    b.add_return(early, "bad");

    auto& fill = counting_loop(b, root, "i", "n");
    binary(b, b.add_block(fill.root()), df::fp_mul, "tmp", "A", "", {sym("i")});
    // Stands between the two loops: acc must be 0 before the sum loop reads it for the first time.
    auto& zero = b.add_block(root);
    auto& z = b.add_tasklet(zero, df::assign, "_out", {"_in"});
    b.add_computational_memlet(zero, b.add_constant(zero, "0.0", f64()), z, "_in", {}, f64());
    b.add_computational_memlet(zero, z, "_out", b.add_access(zero, "acc"), {}, f64());
    auto& sum = counting_loop(b, root, "i", "n");
    // acc is a scalar and is read and written whole, so the index i applies to tmp alone.
    binary(b, b.add_block(sum.root()), df::fp_add, "acc", "acc", "tmp", {sym("i")});
    b.add_return(root, "acc");

    CompiledFunction compiled(b.subject());
    const std::string& source = compiled.files().source;
    // Every return frees first; the top-level return makes the final frees unnecessary.
    EXPECT_NE(source.find("free(tmp);\n            return bad;"), std::string::npos) << source;
    // The closing brace is part of the searched text, so a second free after the return would make
    // this fail.
    EXPECT_NE(source.find("    free(tmp);\n    return acc;\n\n}"), std::string::npos) << source;

    auto total = compiled.get<double(double*, std::int64_t, std::int64_t)>();
    std::vector<double> a{1, 2, 3, 4};
    // 2 * (1 + 2 + 3 + 4) = 20. The next call has cap = 2 below n = 4 and takes the early return.
    EXPECT_EQ(total(a.data(), 4, 100), 20.0);
    EXPECT_EQ(total(a.data(), 4, 2), -1.0);
}

TEST(GeneratedCodeRun, StructuresInDependencyOrder) {
    // out[0] = a->member_0[2].member_0; out[1] = a->member_1 (PickOuter holds PickInner[4] and
    // an int32). The structures are named as the test's own, so the kernel's type is the one
    // it is called through.
    StructuredVELKBuilder b("pick", FunctionType_CPU);
    // Added before PickInner although it holds PickInner by value. Declarations written in the
    // order of adding would not compile, so the generator has to sort them.
    auto& a_def = b.add_structure("PickOuter", false);
    a_def.add_member(types::Array(types::Structure("PickInner"), num(4)));
    a_def.add_member(Scalar(PrimitiveType::Int32));
    b.add_structure("PickInner", false).add_member(f64());
    b.add_container("a", pointer_to(types::Structure("PickOuter")), true);
    b.add_container("out", pointer_to(f64()), true);
    auto& block = b.add_block(b.subject().root());
    const types::Pointer to_a = pointer_to(types::Structure("PickOuter"));
    int k = 0;
    // The first index steps through the pointer and the rest descend into the structure: {0, 0, 2,
    // 0} is element 0, member 0, array element 2, member 0, while {0, 1} is element 0, member 1.
    for (const symbolic::Subset& member :
         {symbolic::Subset{num(0), num(0), num(2), num(0)}, symbolic::Subset{num(0), num(1)}}) {
        auto& t = b.add_tasklet(block, df::assign, "_out", {"_in"});
        b.add_computational_memlet(block, b.add_access(block, "a"), t, "_in", member, to_a);
        // k++ sends the first access to out[0] and the second to out[1]. The int32 member arrives
        // there as a double, 7.0.
        b.add_computational_memlet(block, t, "_out", b.add_access(block, "out"), {num(k++)},
                                   pointer_to(f64()));
    }

    CompiledFunction compiled(b.subject());
    PickOuter a{{{1.5}, {2.5}, {3.5}, {4.5}}, 7};
    double out[2] = {0, 0};
    compiled.get<void(PickOuter*, double*)>()(&a, out);
    EXPECT_EQ(out[0], 3.5);
    EXPECT_EQ(out[1], 7.0);
}

TEST(GeneratedCodeRun, ExternalGlobalIsReadAndWritten) {
    // out[0] = 2 * X[0], then X[0] = twice(out[0]) through a library node: the global keeps
    // the written value between calls.
    register_twice();
    StructuredVELKBuilder b("ext", FunctionType_CPU);
    b.add_container("out", pointer_to(f64()), true);
    // Not an argument, so the signature below takes out alone. The global starts at 2.5 and
    // belongs to the loaded library.
    b.add_external("X", types::Pointer(types::StorageType(), 0, "2.5", f64()),
                   LinkageType_Internal);
    binary(b, b.add_block(b.subject().root()), df::fp_mul, "out", "X", "", {num(0)});
    auto& block = b.add_block(b.subject().root());
    auto& node = b.add_library_node<TestLibraryNode>(block, DebugInfo(), std::string("TestTwice"),
                                                     std::vector<std::string>{"_out"},
                                                     std::vector<std::string>{"_in"});
    b.add_computational_memlet(block, b.add_access(block, "out"), node, "_in", {num(0)},
                               pointer_to(f64()));
    // Writes the global after the first block has read it, so the new value can only be seen by
    // the next call.
    b.add_computational_memlet(block, node, "_out", b.add_access(block, "X"), {num(0)},
                               pointer_to(f64()));

    CompiledFunction compiled(b.subject());
    auto ext = compiled.get<void(double*)>();
    double out = 0;
    ext(&out);
    // 2 * 2.5 = 5, and X becomes 10. The second call then reads 10 and gives 20; a global set up
    // afresh for each call would give 5 again.
    EXPECT_EQ(out, 5.0);
    ext(&out);
    EXPECT_EQ(out, 20.0);
}

TEST(GeneratedCodeRun, SequentialMap) {
    StructuredVELKBuilder b("scale", FunctionType_CPU);
    b.add_container("A", pointer_to(f64()), true);
    b.add_container("B", pointer_to(f64()), true);
    b.add_container("n", i64(), true);
    b.add_container("i", i64());
    auto& map = b.add_map(b.subject().root(), sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0),
                          symbolic::add(sym("i"), num(1)), scf::ScheduleType_Sequential::create());
    binary(b, b.add_block(map.root()), df::fp_mul, "B", "A", "", {sym("i")});

    CompiledFunction compiled(b.subject());
    // A sequential map has to come out as a plain for loop over i, which the results alone could
    // not tell.
    EXPECT_NE(compiled.files().source.find("    // Map\n    for(i = 0;"), std::string::npos);
    std::vector<double> a{1, -2, 4}, out(3, 0);
    compiled.get<void(double*, double*, std::int64_t)>()(a.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<double>{2, -4, 8}));
}

TEST(GeneratedCodeRun, StructuredStateMachine) {
    // start -> header; header -> body while i < n; body -> header with i = i + 1;
    // header -> exit when n <= i. The body adds A[i] into acc[0].
    builder::VELKBuilder m("accumulate", FunctionType_CPU);
    m.add_container("A", pointer_to(f64()), true);
    m.add_container("acc", pointer_to(f64()), true);
    m.add_container("n", i64(), true);
    m.add_container("i", i64());
    // The flag marks the state where execution starts.
    auto& start = m.add_state(true);
    auto& header = m.add_state();
    auto& body = m.add_state();
    auto& exit = m.add_return_state("");
    m.add_edge(start, header, {{sym("i"), num(0)}});
    // This condition and the one on the next edge are complements, so exactly one way leads out of
    // header for any i and n.
    m.add_edge(header, body, symbolic::Lt(sym("i"), sym("n")));
    m.add_edge(header, exit, symbolic::Ge(sym("i"), sym("n")));
    // The increment belongs to the edge, so the body still uses the old i when it reads A[i].
    m.add_edge(body, header, {{sym("i"), symbolic::add(sym("i"), num(1))}});
    auto& t = m.add_tasklet(body, df::fp_add, "_out", {"_in1", "_in2"});
    m.add_computational_memlet(body, m.add_access(body, "acc"), t, "_in1", {num(0)},
                               pointer_to(f64()));
    m.add_computational_memlet(body, m.add_access(body, "A"), t, "_in2", {sym("i")},
                               pointer_to(f64()));
    m.add_computational_memlet(body, t, "_out", m.add_access(body, "acc"), {num(0)},
                               pointer_to(f64()));

    // Turns the graph of states into structured control flow, the form that CompiledFunction
    // takes. The loop is not spelled out here; it has to be recovered from the edge leading back
    // to header.
    StructuredVELKBuilder structured(m.subject());
    CompiledFunction compiled(structured.subject());
    std::vector<double> a{1, 2, 3, 4.5};
    // A start value other than 0 shows that the kernel adds to what is there: 0.5 + 1 + 2 + 3 +
    // 4.5 = 11. These values are exact in binary, so the comparison can be too.
    double acc = 0.5;
    compiled.get<void(double*, double*, std::int64_t)>()(a.data(), &acc, 4);
    EXPECT_EQ(acc, 11.0);
}

} // namespace
} // namespace velk::test_support
