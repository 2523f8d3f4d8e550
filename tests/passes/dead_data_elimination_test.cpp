/*
 * Checks the removal of writes whose value nothing reads, and of locals left without a use. A
 * small library node with configurable outputs and side effect is defined here, with the code
 * generation and serialization needed to execute functions that contain it. The table tests
 * compare the tree and the surviving locals after one run. The remaining tests execute the
 * function before and after, for reads that are easy to miss: a loop that may not run, a container
 * never written, and a node with just one live output.
 */
#include "passes/dead_data_elimination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "library_nodes/library_node_registration.h"
#include "passes/simplify.h"
#include "pass_fixture.h"
#include "serializer/library_node_reading.h"
#include "serializer/library_node_serializer.h"
#include "support/differential_test.h"

namespace velk::test_support {
namespace {

using passes::DeadDataElimination;

// A library node kind of the tests: output k is set to 11 * (k + 1). It compiles and clones
// like any kind, so that differential runs can hold it.
class Producer : public data_flow::LibraryNode {
public:
    // The dispatcher and the serializer are both registered under this code, which ties them to
    // the node.
    inline static const data_flow::LibraryNodeCode code{"TestProducer"};

    Producer(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const std::vector<std::string>& outputs,
             bool side_effect)
        : LibraryNode(element_id, debug_info, vertex, parent, code, outputs, {}, side_effect,
                      data_flow::ImplementationType_NONE) {}
    symbolic::SymbolSet symbols() const override { return {}; }
    // The node holds no symbolic expression, so there is nothing to replace and no symbol to
    // report.
    void replace(symbolic::Expression, symbolic::Expression) override {}
    std::unique_ptr<data_flow::DataFlowNode> clone(
        std::uint64_t element_id, graph::Vertex vertex,
        data_flow::DataFlowGraph& parent) const override {
        // The copy must keep the side effect flag, because the pass decides by it whether an
        // unread node may go.
        return std::make_unique<Producer>(element_id, debug_info(), vertex, parent, outputs(),
                                          side_effect());
    }
};

class ProducerDispatcher : public codegen::LibraryNodeDispatcher {
public:
    ProducerDispatcher(codegen::LanguageExtension& language_extension, const Function& function,
                       const data_flow::DataFlowGraph& graph, const Producer& node)
        : LibraryNodeDispatcher(language_extension, function, graph, node) {}
    // The first output becomes 11 and the second 22. Distinct values make swapped or lost outputs
    // visible when the function is executed.
    void dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                       codegen::CodeSnippetFactory&) override {
        for (std::size_t k = 0; k < node_.outputs().size(); ++k) {
            main << node_.output(k) << " = " << 11 * (k + 1) << ";" << std::endl;
        }
    }
};

class ProducerSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override {
        // deserialize reads outputs and side_effect back under these same keys, so both methods
        // must change together.
        return {{"code", Producer::code.value()},
                {"outputs", node.outputs()},
                {"side_effect", node.side_effect()}};
    }
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        scf::Block& block) override {
        return builder.add_library_node<Producer>(
            block, serializer::reading::debug_info_at(object),
            serializer::reading::strings_at(object, "outputs"),
            object.at("side_effect").get<bool>());
    }
};

void register_producer() {
    // A static local is initialized once, so repeated calls register the kind a single time.
    static const bool registered = [] {
        library_nodes::register_dispatcher<ProducerDispatcher, Producer>(
            codegen::LibraryNodeDispatcherRegistry::instance(), Producer::code);
        library_nodes::register_serializer<ProducerSerializer>(
            serializer::LibraryNodeSerializerRegistry::instance(), Producer::code);
        return true;
    }();
    (void)registered;
}

// void f(int64* A, int64 n) with int64 locals t, u, v, q, i, a transient int64 pointer p and
// a double local d.
struct Fixture : PassFixture {
    Fixture() {
        arg("A", ptr(i64()));
        arg("n", i64());
        for (const char* name : {"t", "u", "v", "q", "i"}) local(name, i64());
        local("p", ptr(i64()));
        local("d", f64());
    }
    // A block whose producer writes each container named ("A[0]" an element of A).
    scf::Block& produce(const std::vector<std::string>& containers, bool side_effect) {
        // Registration comes before the node is added, so functions built here can be generated
        // and executed.
        register_producer();
        auto& block = b.add_block(root);
        std::vector<std::string> outputs;
        for (std::size_t k = 0; k < containers.size(); ++k) {
            outputs.push_back("_out" + std::to_string(k));
        }
        auto& node = b.add_library_node<Producer>(block, DebugInfo(), outputs, side_effect);
        for (std::size_t k = 0; k < containers.size(); ++k) {
            // Only the exact text "A[0]" is taken as an array element, with index 0 and pointer
            // type. Other names are written as whole int64 scalars with an empty subset. The casts
            // give both branches of the conditional one common type.
            const bool element = containers[k] == "A[0]";
            b.add_memlet(block, node, outputs[k],
                         b.add_access(block, element ? "A" : containers[k]), "void",
                         element ? symbolic::Subset{num(0)} : symbolic::Subset{},
                         element ? static_cast<const types::IType&>(ptr(i64()))
                                 : static_cast<const types::IType&>(i64()));
        }
        return block;
    }
    bool exists(const std::string& name) const { return f.exists(name); }
};

// applied is true throughout the table, because the fixture declares more locals than a case uses
// and dropping those already counts as a change. The tree and the list of survivors are what tell
// the cases apart.
struct Case {
    const char* name;
    std::function<void(Fixture&)> build;
    std::string after;
    std::vector<std::string> remaining;  // the locals left afterwards
    bool applied;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"a transient nothing mentions", [](Fixture& t) { t.assign(t.root, "A[0]", "n"); },
         "[BA]", {"p"}, true},
        {"arguments, pointers, non-scalars and taken addresses stay",
         [](Fixture& t) {
             // n is an argument, so its assignment stays although nothing in the function reads
             // it.
             t.b.add_block(t.root, {{sym("n"), num(1)}});
             auto& block = t.b.add_block(t.root);
             // p now holds the address of v, so the later v = 3 could be read through p and must
             // stay.
             t.b.add_reference_memlet(block, t.b.add_access(block, "v"), t.b.add_access(block, "p"),
                                      {}, i64());
             t.assign(t.root, "v", "3");
         },
         "[b {n = 1}, Bp, Bv]", {"v", "p"}, true},
        {"an overwritten assignment goes, the read one stays",
         [](Fixture& t) {
             // t = 1 is replaced by t = 2 before any read. The assignment goes, but its block
             // remains as an empty one.
             t.b.add_block(t.root, {{sym("t"), num(1)}});
             t.b.add_block(t.root, {{sym("t"), num(2)}});
             t.assign(t.root, "A[0]", "t");
         },
         "[b, b {t = 2}, BA]", {"t", "p"}, true},
        {"a tasklet writing an unread transient goes, with the transient",
         [](Fixture& t) {
             t.compute(t.root, "t", df::int_add, {"n", "1"});
             t.assign(t.root, "A[0]", "n");
         },
         "[b, BA]", {"p"}, true},
        {"a library node without side effect goes, one with side effect stays",
         [](Fixture& t) {
             // Both nodes write a local that nothing reads; the side effect flag alone decides
             // which one goes.
             t.produce({"t"}, false);
             t.produce({"u"}, true);
         },
         "[b, Bu]", {"u", "p"}, true},
        {"a node writing two unread transients goes once, both transients with it",
         [](Fixture& t) { t.produce({"t", "u"}, false); }, "[b]", {"p"}, true},
        {"a node with a read output stays",
         [](Fixture& t) {
             // The node writes both outputs together, so the read of u also keeps the write to t
             // and the declaration of t.
             t.produce({"t", "u"}, false);
             t.assign(t.root, "A[0]", "u");
         },
         "[Btu, BA]", {"t", "u", "p"}, true},
        {"a transient read but never written stays",
         [](Fixture& t) {
             // The loop condition counts as a read of t, so t must stay declared even without a
             // write.
             t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("t")), num(0), ex("i + 1"));
         },
         "[For i[]]", {"t", "i", "p"}, true},
        {"the induction variable stays",
         [](Fixture& t) {
             t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0), ex("i + 1"));
         },
         "[For i[]]", {"i", "p"}, true},
    };
    return table;
}

TEST(DeadDataEliminationTest, RemovesWritesNothingReads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture t;
        c.build(t);
        analysis::AnalysisManager am(t.f);
        EXPECT_EQ(DeadDataElimination().run(t.b, am, false), c.applied);
        EXPECT_EQ(shape(t.root), c.after);
        for (const char* name : {"t", "u", "v", "q", "i", "p", "d"}) {
            // The loop covers each local of the fixture, so one removed wrongly fails as surely as
            // one left behind.
            EXPECT_EQ(t.exists(name), std::count(c.remaining.begin(), c.remaining.end(), name) > 0)
                << name;
        }
        t.f.validate();
    }
}

TEST(DeadDataEliminationTest, KeepsWhatTheFunctionComputes) {
    Fixture t;
    t.b.add_block(t.root, {{sym("t"), num(1)}});
    // The two assignments share a transition but differ in fate: t is read below and u is not, so
    // u can go without taking t along.
    t.b.add_block(t.root, {{sym("t"), ex("n + 2")}, {sym("u"), ex("n")}});
    t.compute(t.root, "v", df::int_add, {"t", "1"});
    t.compute(t.root, "A[0]", df::int_mul, {"t", "3"});
    auto& loop =
        t.b.add_for(t.root, sym("i"), symbolic::Lt(sym("i"), sym("n")), num(0), ex("i + 1"));
    // With n = 2, t is 4, so A[0] = 12, A[1] = 4 and A[2] = 5. The last index written is n, hence
    // the size + 1 elements.
    t.compute(loop.root(), "A[i + 1]", df::int_add, {"t", "i"});
    auto f = t.take();
    auto result =
        expect_same_results(*f, DeadDataElimination(), {Argument::array("A", "size + 1")});
    EXPECT_TRUE(result.applied);
}

// t = A[1]; for (i = 0; COND; i++) t = A[2]; A[0] = t: a loop whose condition reads no
// symbol may run no iteration, so the write before it is still read, alone and in simplify().
TEST(DeadDataEliminationTest, LoopThatMayNotRunKeepsTheWriteBeforeIt) {
    // The conditions are a constant false, a comparison of literals (3 < 2), and one that fails on
    // the first test since i starts at 0. In all three the body is skipped and A[0] must receive
    // A[1].
    for (const symbolic::Condition& condition :
         {symbolic::__false__(), symbolic::Lt(num(3), num(2)), cond("i < 0")}) {
        SCOPED_TRACE(symcore::str(*condition));
        Fixture t;
        t.assign(t.root, "t", "A[1]");
        auto& loop = t.b.add_for(t.root, sym("i"), condition, num(0), ex("i + 1"));
        t.assign(loop.root(), "t", "A[2]");
        t.assign(t.root, "A[0]", "t");
        auto f = t.take();
        const std::vector<Argument> arguments = {Argument::array("A", "3")};
        // The return value is not checked, since other locals may be removed; the results alone
        // have to agree.
        expect_same_results(*f, DeadDataElimination(), arguments);
        expect_same_results(
            *f,
            [](builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& manager) {
                passes::simplify(builder, manager);
            },
            arguments);
    }
}

// t is read (times zero) and never written: it must stay declared.
TEST(DeadDataEliminationTest, ReadContainerStays) {
    Fixture t;
    // Multiplying by zero makes A[0] zero whatever the unset t holds, so the two executions can be
    // compared.
    t.compute(t.root, "A[0]", df::int_mul, {"t", "0"});
    auto f = t.take();
    auto result = expect_same_results(*f, DeadDataElimination(), {Argument::array("A", "1")});
    // The pointer is dereferenced next, so the test stops here if there is no rewritten function.
    ASSERT_NE(result.rewritten, nullptr);
    EXPECT_TRUE(result.rewritten->exists("t"));
}

// One side-effect-free node writes t, which nothing reads, and A[0].
TEST(DeadDataEliminationTest, NodeWithALiveOutputStays) {
    Fixture t;
    // The node sets t to 11 and A[0] to 22. Removing it for the unread t would lose the 22, and
    // the name t stays in the expected tree because the node is kept whole.
    t.produce({"t", "A[0]"}, false);
    auto f = t.take();
    const auto result =
        expect_same_results(*f, DeadDataElimination(), {Argument::array("A", "1")});
    ASSERT_NE(result.rewritten, nullptr);
    EXPECT_EQ(shape(result.rewritten->root()), "[BtA]");
}

}  // namespace
}  // namespace velk::test_support
