/*
 * Builds small loop structures and checks the counts that LoopReport collects from them. Each case
 * fills a fresh Shape through its helpers, then Shape::report runs the visitor and returns key and
 * count pairs for comparison with the expected list. The pairs are compared as a vector, so the
 * order of the keys matters as well as their counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/loop_report.h"
#include "ir/data_flow/data_flow_fixture.h"
#include "types/scalar.h"

namespace velk::codegen {
namespace {

namespace scf = structured_control_flow;
using Counts = std::vector<std::pair<std::string, std::size_t>>;
using test_support::TestLibraryNode;

// Owns a builder and the function under construction. The helpers append to whichever sequence
// they are given, so cases can nest loops freely.
struct Shape {
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    // Refers into b and so must be declared after it, because members are initialized in
    // declaration order.
    StructuredVELK& f = b.subject();

    // Every loop of the helpers uses this one container as its index, nested or not.
    Shape() { b.add_container("i", types::Scalar(types::PrimitiveType::Int64)); }

    // Loops over i = 0, 1, 2, 3; the report counts the loop once, whatever its number of
    // iterations.
    scf::For& add_for(scf::Sequence& parent) {
        auto i = symbolic::symbol("i");
        return b.add_for(parent, i, symbolic::Lt(i, symbolic::integer(4)), symbolic::integer(0),
                         symbolic::add(i, symbolic::integer(1)));
    }
    scf::Map& add_map(scf::Sequence& parent, const std::string& schedule) {
        auto i = symbolic::symbol("i");
        return b.add_map(parent, i, symbolic::Lt(i, symbolic::integer(4)), symbolic::integer(0),
                         symbolic::add(i, symbolic::integer(1)), scf::ScheduleType(schedule));
    }
    // Puts all the nodes into one new block, so a repeated code in the list gives several nodes in
    // the same block.
    void library_nodes(scf::Sequence& parent, const std::vector<std::string>& codes) {
        auto& block = b.add_block(parent);
        for (const auto& code : codes) {
            b.add_library_node<TestLibraryNode>(block, DebugInfo(), code,
                                                std::vector<std::string>{},
                                                std::vector<std::string>{});
        }
    }

    // Runs a new visitor with a new analysis manager, so nothing is carried over from an earlier
    // run. visit() is expected to return false even when it has counted something. The pairs are
    // copied out before the local report is destroyed.
    Counts report() {
        analysis::AnalysisManager manager(f);
        LoopReport report(b, manager);
        EXPECT_FALSE(report.visit());
        return {report.report().begin(), report.report().end()};
    }
};

TEST(LoopReport, CountsLoopsMapsSchedulesAndLibraryNodes) {
    struct Case {
        const char* name;
        std::function<void(Shape&)> build;
        Counts expected;
    };
    // Keys are expected in the order they are first met, and a structure with nothing to count
    // gives an empty list, not zeros.
    const std::vector<Case> cases = {
        {"nothing to count", [](Shape& s) { s.b.add_block(s.f.root()); }, {}},
        {"for around while",
         [](Shape& s) { s.b.add_while(s.add_for(s.f.root()).root()); },
         {{"FOR", 1}, {"WHILE", 1}}},
        {"a map counts as a for loop too",
         [](Shape& s) {
             // The map adds one each to MAP, FOR and SEQUENTIAL; the plain loop then raises FOR to
             // 2.
             s.add_map(s.f.root(), "SEQUENTIAL");
             s.add_for(s.f.root());
         },
         {{"MAP", 1}, {"FOR", 2}, {"SEQUENTIAL", 1}}},
        {"schedule types apart",
         [](Shape& s) {
             s.add_map(s.f.root(), "CPU_PARALLEL");
             s.add_map(s.f.root(), "CUDA");
         },
         {{"MAP", 2}, {"FOR", 2}, {"CPU_PARALLEL", 1}, {"CUDA", 1}}},
        {"library nodes by code, wherever the block stands",
         [](Shape& s) {
             // Free is met once here and once in the nested sequence below, which makes 2.
             s.library_nodes(s.f.root(), {"Malloc", "Free", "Malloc"});
             auto& branch = s.b.add_case(s.b.add_if_else(s.f.root()), symbolic::__true__());
             s.library_nodes(s.add_for(branch).root(), {"GEMM"});
             s.library_nodes(s.b.add_sequence(s.f.root()), {"Free"});
         },
         {{"Malloc", 2}, {"Free", 2}, {"FOR", 1}, {"GEMM", 1}}},
        {"a code that spells a fixed key shares its count",
         [](Shape& s) {
             s.add_for(s.f.root());
             // The loop and the node's code both add to the key "FOR", so 1 + 1 gives 2.
             s.library_nodes(s.f.root(), {"FOR"});
         },
         {{"FOR", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shape shape;
        c.build(shape);
        EXPECT_EQ(shape.report(), c.expected);
    }
}

} // namespace
} // namespace velk::codegen
