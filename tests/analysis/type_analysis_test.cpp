#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis_fixture.h"
#include "analysis/type_analysis.h"
#include "ir/exceptions.h"
#include "support/expect_error.h"
#include "types/array.h"
#include "types/structure.h"

namespace velk {
namespace {

using analysis::TypeAnalysis;
using namespace test_support;

// Besides the fixture's containers: opaque pointers q (argument) and r, and a pointer-like
// structure container sp.
struct TypeAnalysisTest : AnalysisFixture, ::testing::Test {
    analysis::AnalysisManager manager{function};

    static types::Scalar f32() { return types::Scalar(types::PrimitiveType::Float); }
    static types::Scalar i32() { return types::Scalar(types::PrimitiveType::Int32); }

    TypeAnalysisTest() {
        builder.add_container("q", types::Pointer(), true);
        builder.add_container("r", types::Pointer());
        // Such a structure has no definition of its own: its name is no C identifier.
        builder.add_container("sp", types::Structure("std::shared_ptr<double>"));
    }

    // x = container[0] through a memlet of the given base type.
    scf::Block& read_as(scf::Sequence& parent, const std::string& container,
                        const types::IType& base) {
        scf::Block& block = builder.add_block(parent);
        auto& in = builder.add_access(block, container);
        auto& out = builder.add_access(block, "x");
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", {n(0)}, base);
        builder.add_computational_memlet(block, tasklet, "_out", out, {}, f64());
        return block;
    }
    // container[0] = x through a memlet of the given base type.
    scf::Block& write_as(scf::Sequence& parent, const std::string& container,
                         const types::IType& base) {
        scf::Block& block = builder.add_block(parent);
        auto& in = builder.add_access(block, "x");
        auto& out = builder.add_access(block, container);
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", {}, f64());
        builder.add_computational_memlet(block, tasklet, "_out", out, {n(0)}, base);
        return block;
    }

    static std::string printed(const types::IType* type) {
        return type ? type->print() : std::string("null");
    }
};

TEST_F(TypeAnalysisTest, SufficientlyTypedContainersAnswerTheirDeclaredType) {
    builder.add_container("arr", types::Array(f64(), n(4)));
    builder.add_structure("point", false);
    builder.add_container("pt", types::Structure("point"));
    read_as(root, "A", types::Pointer(f32()));  // disagrees with the declaration: not consulted
    TypeAnalysis& types = manager.get<TypeAnalysis>();
    for (const char* name : {"A", "N", "x", "arr", "pt"}) {
        EXPECT_EQ(types.get_outer_type(name), &function.type(name)) << name;
    }
    expect_invalid([&] { types.get_outer_type("missing"); }, "Type: Container missing not found");
}

TEST_F(TypeAnalysisTest, AgreeingMemletsGiveTheFirstTypeMet) {
    scf::Block& first = write_as(root, "q", types::Pointer(f32()));
    // The same type in another storage counts as the same candidate.
    types::Pointer on_heap(types::StorageType("CPU_Heap"), 0, "", f32());
    read_as(root, "q", on_heap);
    TypeAnalysis& types = manager.get<TypeAnalysis>();
    const types::IType* outer = types.get_outer_type("q");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->print(), types::Pointer(f32()).print());
    for (data_flow::AccessNode* access : first.dataflow().data_nodes()) {
        if (access->data() != "q") continue;
        EXPECT_EQ(outer, &(*first.dataflow().in_edges(*access).begin()).base_type());
    }
}

TEST_F(TypeAnalysisTest, DisagreeingMemletsLeaveNoType) {
    write_as(root, "q", types::Pointer(f32()));
    read_as(root, "q", types::Pointer(f64()));
    EXPECT_EQ(manager.get<TypeAnalysis>().get_outer_type("q"), nullptr);
}

TEST_F(TypeAnalysisTest, OpaqueAndStructureBaseTypesProposeNothing) {
    builder.add_structure("pair", false);
    read_as(root, "q", types::Pointer());
    read_as(root, "q", types::Structure("pair"));
    read_as(root, "r", types::Pointer());
    write_as(root, "r", types::Pointer(i32()));
    TypeAnalysis& types = manager.get<TypeAnalysis>();
    EXPECT_EQ(types.get_outer_type("q"), nullptr);
    EXPECT_EQ(printed(types.get_outer_type("r")), types::Pointer(i32()).print());
}

TEST_F(TypeAnalysisTest, DereferencingMemletsProposeThePointee) {
    types::Pointer to_int(i32());
    types::Pointer to_pointer(static_cast<const types::IType&>(to_int));
    // q = *... : a "deref" destination, a move of q.
    scf::Block& move = builder.add_block(root);
    builder.add_dereference_memlet(move, builder.add_access(move, "p"),
                                   builder.add_access(move, "q"), true, to_pointer);
    // ... = *r : a "deref" source, a view of r.
    scf::Block& view = builder.add_block(root);
    builder.add_dereference_memlet(view, builder.add_access(view, "r"),
                                   builder.add_access(view, "p"), false, to_pointer);
    TypeAnalysis& types = manager.get<TypeAnalysis>();
    EXPECT_EQ(printed(types.get_outer_type("q")), to_int.print());
    EXPECT_EQ(printed(types.get_outer_type("r")), to_int.print());
    // The other end of each memlet is not dereferenced: p keeps its declared type anyway.
    EXPECT_EQ(types.get_outer_type("p"), &function.type("p"));
}

TEST_F(TypeAnalysisTest, RegionsSeeOnlyTheirOwnAccesses) {
    scf::Block& as_float = read_as(root, "q", types::Pointer(f32()));
    auto& loop = builder.add_for(root, s("i"), symbolic::Lt(s("i"), s("N")), n(0),
                                 symbolic::add(s("i"), symbolic::one()));
    read_as(loop.root(), "q", types::Pointer(f64()));
    scf::Block& elsewhere = copy(root, "y", "z");

    EXPECT_EQ(printed(TypeAnalysis(function, &as_float, manager).get_outer_type("q")),
              types::Pointer(f32()).print());
    EXPECT_EQ(printed(TypeAnalysis(function, &loop, manager).get_outer_type("q")),
              types::Pointer(f64()).print());
    EXPECT_EQ(TypeAnalysis(function, &elsewhere, manager).get_outer_type("q"), nullptr);
    EXPECT_EQ(TypeAnalysis(function, nullptr, manager).get_outer_type("q"), nullptr);
}

TEST_F(TypeAnalysisTest, PointerLikeStructuresAreInferred) {
    builder.add_container("short_name", types::Structure("std::shared_pt"));
    read_as(root, "sp", types::Pointer(f64()));
    TypeAnalysis& types = manager.get<TypeAnalysis>();
    EXPECT_EQ(printed(types.get_outer_type("sp")), types::Pointer(f64()).print());
    // Fourteen characters of the prefix are not pointer-like: the declared type stands.
    EXPECT_EQ(types.get_outer_type("short_name"), &function.type("short_name"));
    EXPECT_TRUE(TypeAnalysis::is_under_typed(types::Structure("std::shared_ptr")));
    EXPECT_FALSE(TypeAnalysis::is_under_typed(types::Structure("std::shared_pt")));
}

TEST_F(TypeAnalysisTest, LibraryNodeUsesProposeNothing) {
    // q is read by a library node as a symbol and passes through no memlet of its own.
    scf::Block& block = builder.add_block(root);
    builder.add_library_node<SizedLibraryNode>(block, DebugInfo{},
                                               symbolic::SymbolSet{s("q")});
    EXPECT_EQ(manager.get<TypeAnalysis>().get_outer_type("q"), nullptr);
}

}  // namespace
}  // namespace velk
