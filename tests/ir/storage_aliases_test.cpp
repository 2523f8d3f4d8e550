#include "ir/storage_aliases.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builder/structured_velk_builder.h"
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

}  // namespace
}  // namespace velk
