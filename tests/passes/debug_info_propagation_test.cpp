/*
 * Checks that source spans travel from the leaves of a function up to the control flow nodes that
 * hold them. The fixture builds one function with nested blocks, branches and loops, and the main
 * test runs the pass on it and compares the spans as text. Spans are merged within one file and
 * function; a span from elsewhere is left out of the merge. Two further tests cover a root without
 * children and a node kind the pass does not know.
 */
#include "passes/debug_info_propagation.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "types/scalar.h"

namespace velk::passes {
namespace {

namespace scf = structured_control_flow;
using analysis::AnalysisManager;
using builder::StructuredVELKBuilder;

DebugInfo lines(const std::string& file, const std::string& function, std::uint64_t first,
                std::uint64_t last) {
    return DebugInfo(file, function, first, 1, last, 2);
}

std::string span(const Element& element) {
    const DebugInfo& d = element.debug_info();
    if (!d.has()) return "none";
    return d.filename() + ":" + d.function() + ":" + std::to_string(d.start_line()) + "." +
           std::to_string(d.start_column()) + "-" + std::to_string(d.end_line()) + "." +
           std::to_string(d.end_column());
}

template <typename T>
T& child(scf::Sequence& sequence, std::size_t index) {
    return dynamic_cast<T&>(sequence.at(index).first);
}

// root: block (two spanned nodes, one of another function), if-else (a case with a spanned
// memlet and an empty case), for (own span in another file), while (a spanned break), return.
// Only the leaves carry spans, plus one transition and the for loop.
class DebugInfoPropagationTest : public ::testing::Test {
protected:
    DebugInfoPropagationTest() {
        scf::Sequence& root = b.subject().root();
        auto& block = b.add_block(root);
        b.add_access(block, "a", lines("f.py", "k", 3, 5));
        b.add_access(block, "b", lines("f.py", "k", 8, 9));
        b.add_access(block, "c", lines("f.py", "h", 1, 1));
        root.at(0).second.set_debug_info(lines("f.py", "k", 10, 10));

        auto& if_else = b.add_if_else(root);
        auto& case_block = b.add_block(b.add_case(if_else, symbolic::__true__()));
        auto& x = b.add_access(case_block, "x");
        auto& y = b.add_access(case_block, "y");
        b.add_memlet(case_block, x, "void", y, "void", {},
                     types::Scalar(types::PrimitiveType::Double), lines("f.py", "k", 12, 12));
        b.add_case(if_else, symbolic::__false__());

        auto i = symbolic::symbol("i");
        auto& loop = b.add_for(root, i, symbolic::Lt(i, symbolic::integer(4)), symbolic::integer(0),
                               symbolic::add(i, symbolic::one()));
        loop.set_debug_info(lines("other.py", "k", 40, 40));
        b.add_access(b.add_block(loop.root()), "z", lines("f.py", "k", 20, 20));

        auto& while_loop = b.add_while(root);
        b.add_break(while_loop.root(), {}, lines("f.py", "k", 30, 30));
        b.add_return(root, "");
    }

    // Must stay declared before manager, which is initialised from b.subject(); members are
    // initialised in order of declaration.
    StructuredVELKBuilder b{"f", FunctionType_CPU};
    AnalysisManager manager{b.subject()};
};

TEST_F(DebugInfoPropagationTest, WidensEveryControlFlowNodeOverWhatItHolds) {
    DebugInfoPropagation pass;
    scf::Sequence& root = b.subject().root();
    auto& block = child<scf::Block>(root, 0);
    auto& if_else = child<scf::IfElse>(root, 1);
    auto& loop = child<scf::For>(root, 2);
    auto& while_loop = child<scf::While>(root, 3);

    // The second run starts from the spans the first one filled in and must arrive at the same
    // ones. The pass returns true both times, so its result does not tell whether a span changed.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(pass.run(b, manager, false));

        EXPECT_EQ(span(block), "f.py:k:3.1-9.2");
        EXPECT_EQ(span(if_else.at(0).first.at(0).first), "f.py:k:12.1-12.2");
        EXPECT_EQ(span(if_else.at(0).first), "f.py:k:12.1-12.2");
        EXPECT_EQ(span(if_else.at(1).first), "none");
        EXPECT_EQ(span(if_else), "f.py:k:12.1-12.2");
        EXPECT_EQ(span(loop.root()), "f.py:k:20.1-20.2");
        EXPECT_EQ(span(loop), "other.py:k:40.1-40.2");
        EXPECT_EQ(span(while_loop.root()), "f.py:k:30.1-30.2");
        EXPECT_EQ(span(while_loop), "f.py:k:30.1-30.2");
        EXPECT_EQ(span(child<scf::Return>(root, 4)), "none");
        // The transition after the block reaches line 10; the other file's loop does not count.
        EXPECT_EQ(span(root), "f.py:k:3.1-30.2");

        // Leaves keep their own spans.
        EXPECT_EQ(span(root.at(0).second), "f.py:k:10.1-10.2");
        EXPECT_EQ(span(*block.dataflow().nodes().begin()), "f.py:k:3.1-5.2");
        EXPECT_EQ(span(root.at(1).second), "none");
    }
}

// With no children there is nothing to merge, and that must not clear the span the root already
// has.
TEST(DebugInfoPropagation, AnEmptyFunctionKeepsTheRootSpan) {
    StructuredVELKBuilder b("f", FunctionType_CPU);
    AnalysisManager manager(b.subject());
    b.subject().root().set_debug_info(lines("f.py", "k", 2, 7));
    EXPECT_TRUE(DebugInfoPropagation().run(b, manager, false));
    EXPECT_EQ(span(b.subject().root()), "f.py:k:2.1-7.2");
}

TEST(DebugInfoPropagation, RefusesAnUnknownNodeKind) {
    // Implements just enough to be instantiated and matches none of the kinds the pass tells
    // apart, so propagate ends in its error.
    struct Foreign : scf::ControlFlowNode {
        Foreign() : ControlFlowNode(1, DebugInfo()) {}
        void validate(const Function&) const override {}
        void replace(symbolic::Expression, symbolic::Expression) override {}
    } foreign;
    try {
        DebugInfoPropagation().propagate(&foreign);
        FAIL() << "no exception";
    } catch (const InvalidVELKException& e) {
        EXPECT_STREQ(e.what(), "Unsupported control flow node type");
    }
}

}  // namespace
}  // namespace velk::passes
