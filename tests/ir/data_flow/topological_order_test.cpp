#include "ir/data_flow/topological_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/graph/exception.hpp>

#include "ir/data_flow/data_flow_fixture.h"

namespace velk {
namespace {

using namespace data_flow;
using test_support::DataFlowFixture;

using F = DataFlowFixture;

std::vector<std::uint64_t> order_ids(const DataFlowGraph& graph) {
    std::vector<std::uint64_t> ids;
    for (const DataFlowNode* node : graph.topological_sort()) {
        ids.push_back(node->element_id());
    }
    return ids;
}

// Every node exactly once, and the source of every memlet before its destination.
void expect_sound(const DataFlowGraph& graph) {
    std::vector<const DataFlowNode*> order = graph.topological_sort();
    std::unordered_map<const DataFlowNode*, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(position.emplace(order[i], i).second) << "twice: " << order[i]->element_id();
    }
    std::size_t count = 0;
    for (const DataFlowNode& node : graph.nodes()) {
        ++count;
        EXPECT_TRUE(position.contains(&node)) << "missing: " << node.element_id();
    }
    EXPECT_EQ(order.size(), count);
    for (const Memlet& memlet : graph.edges()) {
        if (position.contains(&memlet.src()) && position.contains(&memlet.dst())) {
            EXPECT_LT(position[&memlet.src()], position[&memlet.dst()])
                << memlet.src().element_id() << " -> " << memlet.dst().element_id();
        }
    }
}

// A tasklet T1 (fp_add) computes C from A and B; an assign T2 copies A to D.
// Ids: A 1, B 2, T1 3, C 4, T2 5, D 6.
void worked_example(F& f, const std::string& c_name, const std::string& d_name) {
    auto& a = f.access("A");
    auto& b = f.access("B");
    auto& t1 = f.tasklet(fp_add, {"_in1", "_in2"});
    auto& c = f.access(c_name);
    auto& t2 = f.tasklet(assign, {"_in"});
    auto& d = f.access(d_name);
    f.read(a, t1, "_in1");
    f.read(b, t1, "_in2");
    f.write(t1, c);
    f.read(a, t2, "_in");
    f.write(t2, d);
}

struct OrderCase {
    const char* name;
    std::function<void(F&)> build;
    std::vector<std::uint64_t> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ExactOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ExactOrder, Ids) {
    F f;
    GetParam().build(f);
    EXPECT_EQ(order_ids(f.graph), GetParam().expected);
    expect_sound(f.graph);
}

INSTANTIATE_TEST_SUITE_P(
    TopologicalOrder, ExactOrder,
    testing::Values(
        OrderCase{"WorkedExample", [](F& f) { worked_example(f, "x", "y"); }, {1, 2, 3, 4, 5, 6}},
        // D's sink sorts first, but its branch of A pulls in C's chain before it.
        OrderCase{"WorkedExampleOtherSinkFirst", [](F& f) { worked_example(f, "y", "x"); },
                  {1, 2, 3, 4, 5, 6}},
        OrderCase{"ChainOfTwoTasklets",
                  [](F& f) {
                      auto& a = f.access("A");
                      auto& t1 = f.tasklet(fp_neg, {"_in"});
                      auto& x = f.access("x");
                      auto& t2 = f.tasklet(fp_neg, {"_in"});
                      auto& y = f.access("y");
                      f.read(a, t1, "_in");
                      f.write(t1, x);
                      f.read(x, t2, "_in");
                      f.write(t2, y);
                  },
                  {1, 2, 3, 4, 5}},
        // The library node (heavier than any tasklet) and its input go first, whatever the ids.
        OrderCase{"LibraryWriterBeforeTaskletWriter",
                  [](F& f) {
                      auto& a = f.access("A");
                      auto& t = f.tasklet(int_abs, {"_in"});
                      auto& b = f.access("B");
                      auto& l = f.library("Test", {"_out"}, {"_in"});
                      auto& x = f.access("x");
                      f.read(a, t, "_in");
                      f.write(t, x);
                      f.read(b, l, "_in");
                      f.write(l, x);
                  },
                  {3, 4, 1, 2, 5}},
        // Equal weights (a data node and an assign) come by id.
        OrderCase{"EqualWeightsById",
                  [](F& f) {
                      auto& a = f.access("A");
                      auto& t = f.tasklet(assign, {"_in"});
                      auto& b = f.access("B");
                      auto& x = f.access("x");
                      f.read(a, t, "_in");
                      f.write(t, x);
                      f.memlet(b, "void", x, "void", {}, F::f64());
                  },
                  {1, 2, 3, 4}},
        // Each output feeds its own node: branch order follows the outputs, not the names.
        OrderCase{"LibraryOutputsInConnectorOrder",
                  [](F& f) {
                      auto& a = f.access("A");
                      auto& l = f.library("Test", {"_out0", "_out1"}, {"_in"});
                      auto& y = f.access("y");
                      auto& x = f.access("x");
                      f.read(a, l, "_in");
                      f.write(l, x, "_out1");
                      f.write(l, y, "_out0");
                  },
                  {1, 2, 3, 4}},
        // A is a fork, but the tasklet pushes it once: one requirement.
        OrderCase{"ReadTwiceBySameTasklet",
                  [](F& f) {
                      auto& a = f.access("A");
                      auto& t = f.tasklet(fp_mul, {"_in1", "_in2"});
                      auto& x = f.access("x");
                      f.read(a, t, "_in1");
                      f.read(a, t, "_in2");
                      f.write(t, x);
                  },
                  {1, 2, 3}},
        // Components: larger first, then by the id of their first node (memlets take ids too).
        OrderCase{"Components",
                  [](F& f) {
                      f.access("y");
                      auto& a = f.access("A");
                      auto& t = f.tasklet(fp_neg, {"_in"});
                      auto& x = f.access("x");
                      f.read(a, t, "_in");
                      f.write(t, x);
                      f.access("B");
                      auto& n = f.access("n");
                      auto& m = f.access("N");
                      f.memlet(m, "void", n, "void", {}, F::i64());
                  },
                  {2, 3, 4, 9, 8, 1, 7}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A feeds an assign p and a heavier tasklet T; p writes B; T reads A and B and writes X; U reads
// B and writes Y, whose name sorts before X's. Branch order at A asks for X's chain before B's,
// although T reads B: a sound order still runs p before T.
TEST(TopologicalOrder, BranchOrderNeverOverridesADependency) {
    F f;
    auto& a = f.access("A");
    auto& p = f.tasklet(assign, {"_in"});
    auto& b = f.access("B");
    auto& t = f.tasklet(fp_add, {"_in1", "_in2"});
    auto& x = f.access("y");
    auto& u = f.tasklet(fp_neg, {"_in"});
    auto& y = f.access("x");
    f.read(a, p, "_in");
    f.write(p, b);
    f.read(a, t, "_in1");
    f.read(b, t, "_in2");
    f.write(t, x);
    f.read(b, u, "_in");
    f.write(u, y);

    expect_sound(f.graph);
    EXPECT_EQ(order_ids(f.graph), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

// y reaches the sink only through a memlet the connector walk does not follow: a second memlet
// into a fed input, or one into no input. It must still come before the tasklet. In the last
// case it also feeds a second reader, so it heads a chain of its own.
TEST(TopologicalOrder, ProducerBehindAnUnfollowedMemletIsKept) {
    for (const char* connector : {"_in", "_nowhere"}) {
        for (bool fork : {false, true}) {
            SCOPED_TRACE(std::string(connector) + (fork ? " fork" : ""));
            F f;
            auto& x = f.access("x");
            auto& t = f.tasklet(fp_neg, {"_in"});
            auto& z = f.access("A");
            auto& y = f.access("y");
            f.read(x, t, "_in");
            f.write(t, z);
            f.read(y, t, connector);
            if (fork) {
                auto& t2 = f.tasklet(fp_neg, {"_in"});
                f.read(y, t2, "_in");
                f.write(t2, f.access("B"));
            }
            expect_sound(f.graph);
        }
    }
}

TEST(TopologicalOrder, Failures) {
    auto expect_message = [](const std::function<void(F&)>& build, auto exception_type,
                             const std::string& message) {
        using Exception = decltype(exception_type);
        F f;
        build(f);
        try {
            f.graph.topological_sort();
            ADD_FAILURE() << "expected: " << message;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_THROW(f.graph.dominators(), Exception);
    };
    const std::string not_a_dag = "The graph must be a DAG.";
    const std::string no_dependency = "Could not create dependency in topological sort";

    // One output connector feeding two nodes.
    expect_message(
        [](F& f) {
            auto& t = f.tasklet(fp_neg, {"_in"});
            f.read(f.access("A"), t, "_in");
            f.write(t, f.access("x"));
            f.write(t, f.access("y"));
        },
        std::runtime_error(""), no_dependency);
    // A fork whose memlet leaves through no output.
    expect_message(
        [](F& f) {
            auto& t = f.tasklet(fp_neg, {"_in"});
            f.read(f.access("A"), t, "_in");
            f.write(t, f.access("x"), "_out");
            f.write(t, f.access("y"), "_other");
        },
        std::runtime_error(""), no_dependency);
    // A cycle with no sink.
    expect_message(
        [](F& f) {
            auto& x = f.access("x");
            auto& y = f.access("y");
            auto& t1 = f.tasklet(fp_neg, {"_in"});
            auto& t2 = f.tasklet(fp_neg, {"_in"});
            f.read(x, t1, "_in");
            f.write(t1, y);
            f.read(y, t2, "_in");
            f.write(t2, x);
        },
        std::invalid_argument(""), not_a_dag);
    // A cycle that hangs off a sink.
    expect_message(
        [](F& f) {
            auto& x = f.access("x");
            auto& t = f.tasklet(fp_neg, {"_in"});
            auto& t2 = f.tasklet(fp_neg, {"_in"});
            f.read(x, t, "_in");
            f.write(t, x);
            f.read(x, t2, "_in");
            f.write(t2, f.access("y"));
        },
        std::invalid_argument(""), not_a_dag);
    // A cycle fed by a fork but leading to no sink: it must not be silently left out.
    expect_message(
        [](F& f) {
            auto& w = f.access("A");
            auto& t2 = f.tasklet(fp_neg, {"_in"});
            f.read(w, t2, "_in");
            f.write(t2, f.access("y"));
            auto& x = f.access("x");
            auto& t = f.tasklet(fp_add, {"_in1", "_in2"});
            f.read(w, t, "_in1");
            f.read(x, t, "_in2");
            f.write(t, x);
        },
        std::invalid_argument(""), not_a_dag);
}

TEST(TopologicalOrder, SinkOrder) {
    F f;
    auto& add = f.tasklet(fp_add, {"_in1", "_in2"});
    auto& neg = f.tasklet(fp_neg, {"_in"});
    auto& neg2 = f.tasklet(fp_neg, {"_in"});
    auto& gemm = f.library("GEMM", {}, {});
    auto& alloc = f.library("Malloc", {}, {});
    auto& gemm2 = f.library("GEMM", {}, {});
    auto& a = f.access("A");
    auto& ab = f.access("AB");
    auto& a2 = f.access("A");
    auto& one = f.constant("1", F::i64());
    // Strictly increasing in the order.
    std::vector<const DataFlowNode*> order{&neg, &neg2, &add, &gemm, &gemm2, &alloc,
                                           &one, &a,   &a2,  &ab};
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = 0; j < order.size(); ++j) {
            EXPECT_EQ(topological_sort_less(order[i], order[j]), i < j) << i << " vs " << j;
        }
    }
}

TEST(TopologicalOrder, FirstAndLastAccess) {
    F f;
    EXPECT_TRUE(f.graph.topological_sort().empty());
    EXPECT_TRUE(f.graph.dominators().empty());
    EXPECT_TRUE(f.graph.post_dominators().empty());

    auto& in = f.access("x");
    auto& t = f.tasklet(fp_neg, {"_in"});
    auto& out = f.access("x");
    auto& other = f.access("y");
    f.read(in, t, "_in");
    f.write(t, out);
    const DataFlowGraph& g = f.graph;
    auto first = g.dominators();
    auto last = g.post_dominators();
    auto last_mutable = f.graph.post_dominators();
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first.at("x"), &in);
    EXPECT_EQ(last.at("x"), &out);
    EXPECT_EQ(last_mutable.at("x"), &out);
    EXPECT_EQ(first.at("y"), &other);
    EXPECT_EQ(last.at("y"), &other);
}

// Random graphs of access nodes, tasklets and two-output library nodes, each producer writing
// later access nodes only: whatever the names, codes and branch orders, the order holds every
// node once, respects every memlet, and is the same for an identical graph at other addresses
// and for one where further nodes and memlets were added between them and removed again.
TEST(TopologicalOrder, RandomGraphsAreOrderedSoundly) {
    const std::vector<std::string> names{"A", "B", "x", "y", "n", "p"};
    const std::vector<TaskletCode> codes{assign, fp_neg, fp_add, fp_mul, int_abs};
    auto build = [&](F& f, std::uint32_t seed, bool litter) {
        std::mt19937 random(seed);
        auto pick = [&](std::size_t bound) { return std::size_t(random() % bound); };
        std::vector<AccessNode*> data;
        // Litter: a node fed from the last data node, ids apart from the fixture's.
        std::vector<DataFlowNode*> litter_nodes;
        std::vector<Memlet*> litter_memlets;
        std::uint64_t litter_id = 1000000;
        auto drop_litter = [&] {
            if (litter && !data.empty()) {
                auto& node = f.graph.add_node<AccessNode>(litter_id++, DebugInfo(), "x");
                litter_memlets.push_back(&f.graph.add_memlet(litter_id++, DebugInfo(), *data.back(),
                                                             "void", node, "void", {}, F::f64()));
                litter_nodes.push_back(&node);
            }
        };
        std::size_t data_count = 3 + pick(10);
        for (std::size_t i = 0; i < data_count; ++i) {
            drop_litter();
            data.push_back(&f.access(names[pick(names.size())]));
        }
        std::size_t code_count = 1 + pick(12);
        for (std::size_t i = 0; i < code_count; ++i) {
            // Inputs from before `cut`, outputs at or after it.
            std::size_t cut = 1 + pick(data_count - 1);
            std::size_t arity = 1 + pick(2);
            CodeNode* node;
            std::vector<std::string> outputs{"_out"};
            if (pick(4) == 0) {
                outputs = {"_out0", "_out1"};
                node = &f.library(pick(2) == 0 ? "GEMM" : "Malloc", outputs, {"_in1", "_in2"});
            } else {
                node = &f.tasklet(codes[pick(codes.size())], {"_in1", "_in2"});
                outputs.resize(1);
            }
            for (std::size_t k = 0; k < arity; ++k) {
                drop_litter();
                f.read(*data[pick(cut)], *node, k == 0 ? "_in1" : "_in2");
            }
            std::size_t first_out = cut + pick(data_count - cut);
            for (std::size_t k = 0; k < outputs.size(); ++k) {
                std::size_t target = first_out + k;
                if (target < data_count) {
                    f.write(*node, *data[target], outputs[k]);
                }
            }
        }
        for (Memlet* memlet : litter_memlets) {
            f.graph.remove_memlet(*memlet);
        }
        for (DataFlowNode* node : litter_nodes) {
            f.graph.remove_node(*node);
        }
    };
    for (std::uint32_t seed = 0; seed < 500; ++seed) {
        SCOPED_TRACE(seed);
        F first;
        build(first, seed, false);
        expect_sound(first.graph);
        F second;
        build(second, seed, false);
        EXPECT_EQ(order_ids(first.graph), order_ids(second.graph));
        F littered;
        build(littered, seed, true);
        EXPECT_EQ(order_ids(first.graph), order_ids(littered.graph));
    }
}

} // namespace
} // namespace velk
