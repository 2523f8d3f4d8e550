#include "ir/storage_aliases.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builder/structured_velk_builder.h"
#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk {
namespace {

namespace scf = structured_control_flow;

types::Pointer pointer() {
    return types::Pointer(types::Scalar(types::PrimitiveType::Double));
}

// A and B are arrays; v = &A[1] at the top, w = &v[2] inside a loop, u = &B[0] in one case of
// a branch and u = &A[0] in the other, and p takes the address that a constant spells.
TEST(StorageAliases, FollowsViewsOfViewsEverywhereInTheTree) {
    builder::StructuredVELKBuilder b("f", FunctionType_CPU);
    StructuredVELK& f = b.subject();
    b.add_container("A", pointer(), true);
    b.add_container("B", pointer(), true);
    b.add_container("n", types::Scalar(types::PrimitiveType::Int64), true);
    for (const char* name : {"v", "w", "u", "p"}) b.add_container(name, pointer());
    const auto refer = [&](scf::Sequence& parent, const std::string& view,
                           const std::string& source, std::int64_t index) {
        scf::Block& block = b.add_block(parent);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, view),
                               {symbolic::integer(index)}, pointer());
    };
    refer(f.root(), "v", "A", 1);
    auto& loop = b.add_for(f.root(), symbolic::symbol("i"),
                           symbolic::Lt(symbolic::symbol("i"), symbolic::symbol("n")),
                           symbolic::zero(), symbolic::add(symbolic::symbol("i"), symbolic::one()));
    refer(loop.root(), "w", "v", 2);
    auto& branch = b.add_if_else(f.root());
    refer(b.add_case(branch, symbolic::Lt(symbolic::symbol("n"), symbolic::integer(3))), "u",
          "B", 0);
    refer(b.add_case(branch, symbolic::Ge(symbolic::symbol("n"), symbolic::integer(3))), "u",
          "A", 0);
    scf::Block& literal = b.add_block(f.root());
    b.add_reference_memlet(literal, b.add_constant(literal, "4096", pointer()),
                           b.add_access(literal, "p"), {symbolic::zero()}, pointer());

    const StorageAliases aliases(f);
    EXPECT_EQ(aliases.storage_of("w"), (std::set<std::string>{"A", "v", "w"}));
    EXPECT_EQ(aliases.storage_of("u"), (std::set<std::string>{"A", "B", "u"}));
    EXPECT_EQ(aliases.storage_of("p"), (std::set<std::string>{"p"}));
    EXPECT_EQ(aliases.storage_of("B"), (std::set<std::string>{"B"}));
    EXPECT_TRUE(aliases.alias("w", "A"));
    EXPECT_TRUE(aliases.alias("u", "w"));  // u may point into A too
    EXPECT_TRUE(aliases.alias("n", "n"));
    EXPECT_FALSE(aliases.alias("A", "B"));
    EXPECT_FALSE(aliases.alias("v", "B"));
    EXPECT_FALSE(aliases.alias("p", "A"));
}

// Each view's start, or none where it may differ from one setting to the next.
TEST(StorageAliases, AViewStartsWhereItsOneReferencePutsIt) {
    builder::StructuredVELKBuilder b("f", FunctionType_CPU);
    StructuredVELK& f = b.subject();
    const types::Scalar float_element(types::PrimitiveType::Float);
    const types::Pointer floats(static_cast<const types::IType&>(float_element));
    const types::Scalar int64(types::PrimitiveType::Int64);
    b.add_container("A", pointer(), true);
    b.add_container("n", int64, true);
    b.add_container("m", int64, true);
    b.add_container("k", int64);
    b.add_container("q", pointer(), true);
    b.add_container("B", pointer(), true);
    for (const char* name : {"v", "w", "f4", "t", "at_i", "at_k", "loaded", "own", "taken"}) {
        b.add_container(name, pointer());
    }
    const auto refer = [&](scf::Sequence& parent, const std::string& view,
                           const std::string& source, const symbolic::Subset& subset,
                           const types::IType& type) {
        scf::Block& block = b.add_block(parent);
        b.add_reference_memlet(block, b.add_access(block, source), b.add_access(block, view),
                               subset, type);
    };
    const auto n = symbolic::symbol("n");
    refer(f.root(), "v", "A", {symbolic::integer(1)}, pointer());
    refer(f.root(), "w", "v", {n}, pointer());
    refer(f.root(), "f4", "A", {symbolic::integer(3)}, floats);
    refer(f.root(), "t", "A", {symbolic::integer(1)}, pointer());
    refer(f.root(), "t", "A", {symbolic::integer(1)}, pointer());
    refer(f.root(), "q", "A", {symbolic::zero()}, pointer());
    const auto i = symbolic::symbol("i");
    auto& loop = b.add_for(f.root(), i, symbolic::Lt(i, n), symbolic::zero(),
                           symbolic::add(i, symbolic::one()));
    refer(loop.root(), "at_i", "A", {i}, pointer());
    b.add_block(f.root(), {{symbolic::symbol("k"), n}});
    refer(f.root(), "at_k", "A", {symbolic::symbol("k")}, pointer());
    scf::Block& load = b.add_block(f.root());
    b.add_dereference_memlet(load, b.add_access(load, "q"), b.add_access(load, "loaded"), true,
                             types::Pointer(static_cast<const types::IType&>(pointer())));
    refer(f.root(), "own", "m", {}, int64);
    refer(f.root(), "taken", "B", {}, pointer());

    const StorageAliases aliases(f);
    const auto start = [&](const std::string& name) -> std::string {
        const auto found = aliases.start_of(name);
        if (!found) return "none";
        return found->base + " + " + symbolic::expand(found->bytes)->__str__();
    };
    EXPECT_EQ(start("A"), "A + 0");
    EXPECT_EQ(start("v"), "A + 8");
    EXPECT_EQ(start("w"), "A + 8 + 8*n");
    EXPECT_EQ(start("f4"), "A + 12");   // three Float elements
    EXPECT_EQ(start("t"), "none");      // set twice
    EXPECT_EQ(start("q"), "none");      // an argument: the caller's value until the reference
    EXPECT_EQ(start("at_i"), "none");   // i steps
    EXPECT_EQ(start("at_k"), "none");   // k is assigned
    EXPECT_EQ(start("loaded"), "none"); // what q points to holds it
    EXPECT_EQ(start("own"), "none");    // the address of m itself
    EXPECT_EQ(start("taken"), "none");  // the address of B itself
    EXPECT_EQ(start("B"), "none");      // may be set through that address
    EXPECT_EQ(start("m"), "none");      // no pointer
    // Where nothing here knows a pointer's origin, it may address any argument of its kind.
    EXPECT_TRUE(aliases.unknown_origin("loaded"));
    EXPECT_TRUE(aliases.alias("loaded", "A"));
    EXPECT_TRUE(aliases.alias("loaded", "B"));
    EXPECT_TRUE(aliases.alias("B", "q"));  // B may be set through its address
    EXPECT_FALSE(aliases.alias("loaded", "m"));  // no argument
}

// r holds what a call returns, which may be an argument it was given; m an allocation.
TEST(StorageAliases, ACallsResultMayBeAnyArgumentAnAllocationIsNot) {
    builder::StructuredVELKBuilder b("f", FunctionType_CPU);
    StructuredVELK& f = b.subject();
    b.add_container("A", pointer(), true);
    b.add_container("r", pointer());
    b.add_container("m", pointer());
    scf::Block& block = b.add_block(f.root());
    auto& call = b.add_library_node<data_flow::CallNode>(block, DebugInfo(), std::string("get"),
                                                         std::vector<std::string>{"_ret"},
                                                         std::vector<std::string>{});
    b.add_computational_memlet(block, call, "_ret", b.add_access(block, "r"), {}, pointer());
    auto& allocation =
        b.add_library_node<stdlib::MallocNode>(block, DebugInfo(), symbolic::integer(8));
    b.add_computational_memlet(block, allocation, "_ret", b.add_access(block, "m"), {}, pointer());

    const StorageAliases aliases(f);
    EXPECT_TRUE(aliases.alias("r", "A"));
    EXPECT_FALSE(aliases.alias("m", "A"));
}

}  // namespace
}  // namespace velk
