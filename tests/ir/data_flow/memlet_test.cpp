/*
 * Checks single memlets: how connector names decide the kind, how base type and subset give the
 * result type, what replace, set_base_type and clone change or keep, and which ends validation
 * accepts. The tests build nodes and memlets through the fixture and then question the memlet
 * itself. Validation is called on the memlet and not on the graph, so a node that would fail its
 * own check can still serve as an end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/structure.h"

namespace velk {
namespace {

using namespace data_flow;
using test_support::DataFlowFixture;
using test_support::sym;
using types::PrimitiveType;

using F = DataFlowFixture;

TEST(Memlet, KindFollowsTheConnectors) {
    struct Case {
        const char* src_conn;
        const char* dst_conn;
        MemletType type;
    };
    // The destination is decisive when it is "ref" or "deref": "deref" to "ref" is a Reference,
    // and "deref" to "deref" is Dereference_Src. A source of "deref" gives Dereference_Dst when
    // the destination is "void". The last three rows show that the match is exact, since another
    // case or a trailing space makes the memlet Computational.
    const Case cases[] = {
        {"void", "_in", MemletType::Computational},
        {"_out", "void", MemletType::Computational},
        {"void", "ref", MemletType::Reference},
        {"deref", "ref", MemletType::Reference},
        {"void", "deref", MemletType::Dereference_Src},
        {"deref", "deref", MemletType::Dereference_Src},
        {"deref", "void", MemletType::Dereference_Dst},
        {"void", "Ref", MemletType::Computational},
        {"void", "deref ", MemletType::Computational},
        {"DEREF", "void", MemletType::Computational},
    };
    for (const auto& c : cases) {
        F f;
        // Both ends are access nodes in every row, even where a connector such as "_in" would
        // belong to a tasklet, so the kind has to come from the names alone.
        auto& m = f.memlet(f.access("x"), c.src_conn, f.access("y"), c.dst_conn, {}, F::f64());
        EXPECT_EQ(m.type(), c.type) << c.src_conn << " -> " << c.dst_conn;
    }
}

TEST(Memlet, ResultTypeFollowsTheSubset) {
    F f;
    auto& s = f.function.add_structure("S");
    // Member order matters to the table below: index 0 is the Int32 and index 1 the Float.
    s.add_member(F::i32());
    s.add_member(F::scalar(PrimitiveType::Float));
    // A row holds M doubles and the matrix holds N rows, so one index into the matrix yields a row
    // and two yield a double.
    types::Array row(F::f64(), sym("M"));
    types::Array matrix(row, sym("N"));

    struct Case {
        std::shared_ptr<types::IType> base;
        symbolic::Subset subset;
        std::shared_ptr<types::IType> expected;
    };
    // Clones the type to the heap, because the table mixes subclasses of IType and many arguments
    // are temporaries.
    auto own = [](const types::IType& t) { return std::shared_ptr<types::IType>(t.clone()); };
    // Indices are used up from left to right, one per level. For a pointer to S with {i, 0}, i
    // steps through the pointer to S and 0 picks the first member, Int32. An empty subset returns
    // the base type itself, so a pointer stays a pointer.
    const Case cases[] = {
        {own(F::f64()), {}, own(F::f64())},
        {own(F::ptr(F::f64())), {sym("i")}, own(F::f64())},
        {own(F::ptr(F::f64())), {}, own(F::ptr(F::f64()))},
        {own(matrix), {sym("i"), sym("j")}, own(F::f64())},
        {own(matrix), {sym("i")}, own(row)},
        {own(F::ptr(row)), {sym("i"), sym("j")}, own(F::f64())},
        {own(types::Structure("S")), {symbolic::integer(1)}, own(F::scalar(PrimitiveType::Float))},
        {own(F::ptr(types::Structure("S"))), {sym("i"), symbolic::zero()}, own(F::i32())},
    };
    for (const auto& c : cases) {
        // The ends are the scalars x and y whatever the base type is, so the result depends on
        // base type and subset and not on the containers.
        auto& m = f.memlet(f.access("x"), "void", f.access("y"), "void", c.subset, *c.base);
        EXPECT_TRUE(m.result_type(f.function) == *c.expected)
            << c.base->print() << " gave " << m.result_type(f.function).print();
    }

    // Both bad memlets can be added; the error comes when the result type is asked for. Here the
    // pointer has no pointee for the index to reach, and below a plain double has no level left to
    // index.
    auto& opaque = f.memlet(f.access("x"), "void", f.access("y"), "void", {sym("i")},
                            types::Pointer());
    EXPECT_THROW(opaque.result_type(f.function), InvalidVELKException);
    auto& too_deep = f.memlet(f.access("x"), "void", f.access("y"), "void", {sym("i")}, F::f64());
    EXPECT_THROW(too_deep.result_type(f.function), InvalidVELKException);
}

TEST(Memlet, ReplaceTouchesOnlyTheSubset) {
    F f;
    auto& m = f.memlet(f.access("A"), "void", f.tasklet(assign, {"_in"}), "_in",
                       {sym("i"), sym("j")}, F::ptr(F::f64()));
    // The replacement contains the replaced symbol, so it must be applied once: i becomes i + 1,
    // not i + 2.
    f.graph.replace(sym("i"), symbolic::add(sym("i"), symbolic::one()));
    ASSERT_EQ(m.subset().size(), 2u);
    EXPECT_TRUE(symbolic::eq(m.subset()[0], symbolic::add(sym("i"), symbolic::one())));
    EXPECT_TRUE(symbolic::eq(m.subset()[1], sym("j")));
    EXPECT_EQ(m.src_conn(), "void");
    EXPECT_EQ(m.dst_conn(), "_in");
}

TEST(Memlet, KeepsItsOwnBaseType) {
    F f;
    auto& m = f.memlet(f.access("x"), "void", f.access("y"), "void", {}, F::f64());
    {
        // The pointer is destroyed at the end of this block, so the comparison below holds only if
        // the memlet keeps its own copy.
        types::Pointer pointer(F::i32());
        m.set_base_type(pointer);
    }
    EXPECT_TRUE(m.base_type() == F::ptr(F::i32()));
}

TEST(Memlet, CloneCopiesConnectorsSubsetAndType) {
    F f;
    // The fixture helpers pass an empty DebugInfo, so this memlet is added directly, with a start
    // line of 2 that the copy can be checked for.
    DebugInfo where("f.py", 2, 0, 2, 5);
    auto& x = f.access("A");
    auto& t = f.tasklet(assign, {"_in"});
    auto& m = f.graph.add_memlet(9, where, x, "void", t, "_in", {sym("i")}, F::ptr(F::f64()));

    // The graph creates the edge and hands it to the callback, which must build the memlet for
    // that edge. The copy runs parallel to the original between the same nodes, so the edges
    // differ and t ends up with in-degree 2.
    auto& copy = f.graph.add_memlet(x, t, [&](const graph::Edge& e) {
        return m.clone(10, e, f.graph, x, t);
    });
    EXPECT_EQ(copy.element_id(), 10u);
    EXPECT_FALSE(copy.edge() == m.edge());
    EXPECT_EQ(copy.debug_info().start_line(), 2u);
    EXPECT_EQ(copy.dst_conn(), "_in");
    EXPECT_TRUE(symbolic::eq(copy.subset()[0], sym("i")));
    EXPECT_NE(&copy.base_type(), &m.base_type());
    EXPECT_EQ(f.graph.in_degree(t), 2u);
}

// Memlet rules that only a memlet-level check reaches: the graph check would stop at the
// raw-address access nodes, which name no container.
TEST(Memlet, RawAddressesAndVoidConnectors) {
    F f;
    auto& from_zero = f.memlet(f.access("0"), "void", f.access("p"), "ref", {}, F::ptr(F::f64()));
    EXPECT_NO_THROW(from_zero.validate(f.function));
    auto& from_null = f.memlet(f.access("__tovan_nullptr"), "void", f.access("p"), "ref", {},
                               F::ptr(F::f64()));
    EXPECT_NO_THROW(from_null.validate(f.function));

    // An input named "void" lets a memlet into a tasklet carry "void" at both ends.
    auto& into_void = f.tasklet(assign, {"void"});
    auto& both_void = f.memlet(f.access("x"), "void", into_void, "void", {}, F::f64());
    EXPECT_NO_THROW(both_void.validate(f.function));
    auto& from_constant = f.memlet(f.constant("1", F::i32()), "void", into_void, "void", {}, F::i32());
    EXPECT_NO_THROW(from_constant.validate(f.function));
    // The memlets pass; the tasklet does not: a connector becomes a local of generated code.
    EXPECT_THROW(into_void.validate(f.function), InvalidVELKException);

    // A scalar constant may act as the address of a dereference, while an array container in the
    // same position, below, is rejected.
    auto& deref_of_scalar_constant = f.memlet(f.constant("4096", F::i64()), "void", f.access("x"),
                                              "deref", {symbolic::zero()}, F::ptr(F::f64()));
    EXPECT_NO_THROW(deref_of_scalar_constant.validate(f.function));
    f.function.add_transient("arr", types::Array(F::f64(), symbolic::integer(4)));
    auto& deref_of_array = f.memlet(f.access("arr"), "void", f.access("x"), "deref",
                                    {symbolic::zero()}, F::ptr(F::f64()));
    EXPECT_THROW(deref_of_array.validate(f.function), InvalidVELKException);
}

} // namespace
} // namespace velk
