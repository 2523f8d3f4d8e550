#include "passes/tasklet_fusion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::TaskletFusion;
using passes::VisitorPass;

// void f(double* A, double* B, int64 n) with double locals t, u, x, y, an int32 local k, an
// int64 local i and a double pointer p.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(f64()));
        arg("B", ptr(f64()));
        arg("n", i64());
        for (const char* name : {"t", "u", "x", "y"}) local(name, f64());
        local("k", i32());
        local("i", i64());
        local("p", ptr(f64()));
    }
    using Statement = std::tuple<std::string, df::TaskletCode, std::vector<std::string>>;
    // One block holding each out = code(ins) in order, as a front end builds it: a container
    // is read through its latest access node in the block, and every write gets a new node.
    scf::Block& block(const std::vector<Statement>& statements,
                      const scf::Assignments& assignments = {}) {
        scf::Block& result = b.add_block(root, assignments);
        std::map<std::string, df::AccessNode*> latest;
        auto node_of = [&](const std::string& name) -> df::AccessNode& {
            auto it = latest.find(name);
            if (it != latest.end()) return *it->second;
            return *(latest[name] = &b.add_access(result, name));
        };
        for (const auto& [out, code, ins] : statements) {
            std::vector<std::string> connectors;
            for (std::size_t k = 0; k < ins.size(); ++k) {
                connectors.push_back("_in" + std::to_string(k));
            }
            auto& tasklet = b.add_tasklet(result, code, "_out", connectors);
            for (std::size_t k = 0; k < ins.size(); ++k) {
                const auto [name, subset] = operand(ins[k]);
                if (std::isdigit(static_cast<unsigned char>(name[0]))) {
                    b.add_computational_memlet(result, b.add_constant(result, name, f64()),
                                               tasklet, connectors[k], {}, f64());
                } else {
                    b.add_computational_memlet(result, node_of(name), tasklet, connectors[k],
                                               subset, f.type(name));
                }
            }
            const auto [name, subset] = operand(out);
            auto& written = b.add_access(result, name);
            b.add_computational_memlet(result, tasklet, "_out", written, subset, f.type(name));
            latest[name] = &written;
        }
        return result;
    }
    // "A[i + 1]" as A and [i + 1]; a plain name or literal as itself.
    static std::pair<std::string, symbolic::Subset> operand(const std::string& text) {
        const auto bracket = text.find('[');
        if (bracket == std::string::npos) return {text, {}};
        return {text.substr(0, bracket),
                {symbolic::parse(text.substr(bracket + 1, text.size() - bracket - 2))}};
    }
};

// The tasklets of a block as "out <- in, in" (containers and literals), and the access nodes
// reading each container after "|": "A <- A, 2 | A1".
std::string text(const scf::Block& block) {
    const df::DataFlowGraph& graph = block.dataflow();
    std::string result;
    for (const df::Tasklet* tasklet : graph.tasklets()) {
        if (!result.empty()) result += "; ";
        const df::Memlet& written = *graph.out_edges(*tasklet).begin();
        const auto& out = static_cast<const df::AccessNode&>(written.dst());
        result += out.data() + " <-";
        bool first = true;
        for (const df::Memlet* memlet : graph.in_edges_by_connector(*tasklet)) {
            const auto& source = static_cast<const df::AccessNode&>(memlet->src());
            result += (first ? " " : ", ") + source.data();
            first = false;
        }
    }
    return result;
}

std::string texts(const scf::Sequence& root) {
    std::string result;
    for (std::size_t k = 0; k < root.size(); ++k) {
        if (!result.empty()) result += " / ";
        result += text(dynamic_cast<const scf::Block&>(root.at(k).first));
    }
    return result;
}

struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    bool applied;
};

TEST(TaskletFusionTest, RemovesCopiesThroughPrivateScalars) {
    const std::vector<Case> cases = {
        {"forward: the readers read the copy's source",
         [](Fixture& t) {
             t.block({{"t", df::assign, {"A[0]"}},
                      {"B[1]", df::fp_mul, {"t", "2"}},
                      {"B[2]", df::fp_add, {"t", "1"}},
                      {"B[3]", df::fp_sub, {"t", "1"}}});
         },
         "B <- A, 2; B <- A, 1; B <- A, 1", true},
        {"forward: readers that write the source's container keep the copy",
         [](Fixture& t) {
             t.block({{"t", df::assign, {"A[0]"}},
                      {"A[1]", df::fp_mul, {"t", "2"}},
                      {"A[2]", df::fp_add, {"t", "1"}}});
         },
         "t <- A; A <- t, 2; A <- t, 1", false},
        {"forward from a literal",
         [](Fixture& t) {
             t.block({{"t", df::assign, {"5"}},
                      {"A[1]", df::fp_mul, {"t", "2"}},
                      {"A[2]", df::fp_add, {"t", "A[0]"}}});
         },
         "A <- 5, 2; A <- 5, A", true},
        {"backward: the producer writes the copy's target",
         [](Fixture& t) {
             t.block({{"t", df::fp_mul, {"A[0]", "2"}}, {"A[1]", df::assign, {"t"}}});
         },
         "A <- A, 2", true},
        {"a copy between kinds stays",
         [](Fixture& t) {
             t.block({{"k", df::assign, {"3"}}}, {{sym("i"), num(0)}});
             t.block({{"t", df::assign, {"k"}}, {"A[1]", df::fp_mul, {"t", "2"}}});
         },
         "k <- 3 / t <- k; A <- t, 2", false},
        {"a scalar read in another block stays",
         [](Fixture& t) {
             t.block({{"t", df::assign, {"A[0]"}}, {"A[1]", df::fp_mul, {"t", "2"}}});
             t.block({{"A[2]", df::fp_add, {"t", "1"}}});
         },
         "t <- A; A <- t, 2 / A <- t, 1", false},
        {"backward: a scalar with two readers stays",
         [](Fixture& t) {
             t.block({{"t", df::fp_mul, {"A[0]", "2"}},
                      {"A[1]", df::assign, {"t"}},
                      {"A[2]", df::fp_add, {"t", "1"}}});
         },
         "t <- A, 2; A <- t; A <- t, 1", false},
        {"a chain of copies shrinks in one run",
         [](Fixture& t) {
             t.block({{"t", df::assign, {"A[0]"}},
                      {"u", df::assign, {"t"}},
                      {"B[1]", df::fp_add, {"u", "1"}}});
         },
         "B <- A, 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        auto f = t.take();
        auto result = expect_same_results(*f, VisitorPass<TaskletFusion>(),
                                          {Argument::array("A", "size + 4"),
                                           Argument::array("B", "size + 4")});
        EXPECT_EQ(result.applied, c.applied);
        if (result.rewritten) EXPECT_EQ(texts(result.rewritten->root()), c.after);
    }
}

// t = A[0]; B[1] = t * A[0] with the second read through a node of its own: the reader ends up
// reading A twice through the copy's source node, and the other node goes.
TEST(TaskletFusionTest, OtherReadsOfTheSourceGatherOnItsNode) {
    Fixture t;
    auto& block = t.b.add_block(t.root);
    auto& copy = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
    t.b.add_computational_memlet(block, t.b.add_access(block, "A"), copy, "_in0", {num(0)},
                                 ptr(f64()));
    auto& scalar = t.b.add_access(block, "t");
    t.b.add_computational_memlet(block, copy, "_out", scalar, {}, f64());
    auto& product = t.b.add_tasklet(block, df::fp_mul, "_out", {"_in0", "_in1"});
    t.b.add_computational_memlet(block, scalar, product, "_in0", {}, f64());
    t.b.add_computational_memlet(block, t.b.add_access(block, "A"), product, "_in1", {num(0)},
                                 ptr(f64()));
    t.b.add_computational_memlet(block, product, "_out", t.b.add_access(block, "B"), {num(1)},
                                 ptr(f64()));
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<TaskletFusion>(),
                                      {Argument::array("A", "size + 2"),
                                       Argument::array("B", "size + 2")});
    ASSERT_TRUE(result.applied);
    const auto& fused = dynamic_cast<const scf::Block&>(result.rewritten->root().at(0).first);
    EXPECT_EQ(text(fused), "B <- A, A");
    EXPECT_EQ(fused.dataflow().data_nodes().size(), 2u);  // A read, B written
}

// In one block: t = x; x = t + 1 (a new x node); y = t * x. The reader y must not read the
// first x node for t: it runs after x changed.
TEST(TaskletFusionTest, SourceWrittenInTheBlockIsKept) {
    Fixture t;
    t.block({{"x", df::assign, {"A[0]"}}}, {{sym("i"), num(0)}});
    auto& block = t.b.add_block(t.root);
    auto& copy = t.b.add_tasklet(block, df::assign, "_out", {"_in0"});
    t.b.add_computational_memlet(block, t.b.add_access(block, "x"), copy, "_in0", {}, f64());
    auto& scalar = t.b.add_access(block, "t");
    t.b.add_computational_memlet(block, copy, "_out", scalar, {}, f64());
    auto& increment = t.b.add_tasklet(block, df::fp_add, "_out", {"_in0", "_in1"});
    t.b.add_computational_memlet(block, scalar, increment, "_in0", {}, f64());
    t.b.add_computational_memlet(block, t.b.add_constant(block, "1", f64()), increment, "_in1",
                                 {}, f64());
    auto& written = t.b.add_access(block, "x");
    t.b.add_computational_memlet(block, increment, "_out", written, {}, f64());
    auto& product = t.b.add_tasklet(block, df::fp_mul, "_out", {"_in0", "_in1"});
    t.b.add_computational_memlet(block, scalar, product, "_in0", {}, f64());
    t.b.add_computational_memlet(block, written, product, "_in1", {}, f64());
    t.b.add_computational_memlet(block, product, "_out", t.b.add_access(block, "A"), {num(1)},
                                 ptr(f64()));
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<TaskletFusion>(),
                                      {Argument::array("A", "size + 2")});
    EXPECT_FALSE(result.applied);
}

// t = A[k]; u = t * 0; k = u + 1; A[1] = t + 2: the copy's index changes in the block after
// the copy ran, so the reader keeps reading t.
TEST(TaskletFusionTest, IndexWrittenInTheBlockIsKept) {
    Fixture t;
    t.b.add_block(t.root, {{sym("k"), num(0)}});
    t.block({{"t", df::assign, {"A[k]"}},
             {"u", df::fp_mul, {"t", "0"}},
             {"k", df::fp_add, {"u", "1"}},
             {"A[1]", df::fp_add, {"t", "2"}}});
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<TaskletFusion>(),
                                      {Argument::array("A", "size + 2")});
    EXPECT_FALSE(result.applied);
}

// t = x; x = t + 1 with nothing else reading t: the lone reader reads x before it writes it.
TEST(TaskletFusionTest, LoneReaderMayWriteTheSource) {
    Fixture t;
    t.block({{"x", df::assign, {"A[0]"}}}, {{sym("i"), num(0)}});
    t.block({{"t", df::assign, {"x"}}, {"x", df::fp_add, {"t", "1"}}}, {{sym("i"), num(1)}});
    t.block({{"A[1]", df::assign, {"x"}}}, {{sym("i"), num(2)}});
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<TaskletFusion>(),
                                      {Argument::array("A", "size + 2")});
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(texts(result.rewritten->root()), "x <- A / x <- x, 1 / A <- x");
}

// t = A[0]; B[1] = t * 2; later p = &t and A[2] = p[0]: the copy into t is read through the
// pointer, so it stays.
TEST(TaskletFusionTest, ScalarWhoseAddressIsTakenStays) {
    Fixture t;
    t.block({{"t", df::assign, {"A[0]"}}, {"B[1]", df::fp_mul, {"t", "2"}}},
            {{sym("i"), num(1)}});
    auto& view = t.b.add_block(t.root, {{sym("i"), num(2)}});
    t.b.add_reference_memlet(view, t.b.add_access(view, "t"), t.b.add_access(view, "p"), {},
                             f64());
    t.assign(t.root, "A[2]", "p[0]");
    auto f = t.take();
    auto result = expect_same_results(*f, VisitorPass<TaskletFusion>(),
                                      {Argument::array("A", "size + 4"),
                                       Argument::array("B", "size + 4")});
    EXPECT_FALSE(result.applied);
}

}  // namespace
}  // namespace velk::test_support
