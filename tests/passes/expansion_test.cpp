/*
 * Tests two passes that replace library nodes by loops: a general one, also run as a pipeline, and
 * one limited to nodes with the code DOT. Two node kinds are defined for this, one without its own
 * lowering and one that lowers in a chosen number of stages, declines, or is refused by
 * validation. Tests add such nodes from a small description, run a pass, and read back the
 * remaining library nodes and element ids. Ids are given out in order of creation, so they show
 * both what was created and, when the counter stands still, that nothing was.
 */
#include "passes/expansion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "passes/dot_expansion.h"
#include "passes/pipeline.h"
#include "passes/visitor_pass.h"
#include "support/expect_error.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::passes {
namespace {

namespace df = data_flow;
namespace scf = structured_control_flow;
using analysis::AnalysisManager;
using builder::StructuredVELKBuilder;
using types::PrimitiveType;
using types::Scalar;
using test_support::error_of;

types::Pointer double_pointer() {
    // The const reference keeps the temporary scalar alive until the pointer type has been built
    // from it.
    const types::IType& element = Scalar(PrimitiveType::Double);
    return types::Pointer(element);
}

// A node kind without a lowering of its own, like the memory nodes.
class OpaqueNode : public df::LibraryNode {
public:
    // No expand is defined here, so the inherited one answers; the table of cases expects it to
    // leave the node in place.
    OpaqueNode(std::uint64_t id, const DebugInfo& debug_info, graph::Vertex vertex,
               df::DataFlowGraph& graph, std::string code, std::string implementation)
        : LibraryNode(id, debug_info, vertex, graph, df::LibraryNodeCode(std::move(code)), {"_out"},
                      {}, true, df::ImplementationType(std::move(implementation))) {}

    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    std::unique_ptr<df::DataFlowNode> clone(std::uint64_t id, graph::Vertex vertex,
                                            df::DataFlowGraph& graph) const override {
        return std::make_unique<OpaqueNode>(id, debug_info(), vertex, graph, code().value(),
                                            implementation_type().value());
    }
};

// Writes 1.0 into its target's first four elements. It lowers into a loop after its block;
// with stages > 1 it first lowers into a copy of itself with one stage less, like a node that
// lowers into simpler nodes that lower again. Without `lowers` its expand declines; with a
// refusal, its validate throws it. `asked`, when given, counts the calls of expand.
class FillNode : public df::LibraryNode {
public:
    FillNode(std::uint64_t id, const DebugInfo& debug_info, graph::Vertex vertex,
             df::DataFlowGraph& graph, std::string code, std::string implementation, int stages,
             bool lowers, std::string refusal = "", int* asked = nullptr)
        : LibraryNode(id, debug_info, vertex, graph, df::LibraryNodeCode(std::move(code)), {"_out"},
                      {}, false, df::ImplementationType(std::move(implementation))),
          stages_(stages),
          lowers_(lowers),
          refusal_(std::move(refusal)),
          asked_(asked) {}

    // The refusal is thrown ahead of the inherited checks, so its text is what the caller sees.
    void validate(const Function& function) const override {
        if (!refusal_.empty()) throw InvalidVELKException(refusal_);
        LibraryNode::validate(function);
    }

    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    std::unique_ptr<df::DataFlowNode> clone(std::uint64_t id, graph::Vertex vertex,
                                            df::DataFlowGraph& graph) const override {
        // A clone shares the counter of its source, so the integer behind it must outlive both
        // nodes.
        return std::make_unique<FillNode>(id, debug_info(), vertex, graph, code().value(),
                                          implementation_type().value(), stages_, lowers_,
                                          refusal_, asked_);
    }

    bool expand(StructuredVELKBuilder& b, AnalysisManager&) override {
        // Counted before the decision to decline, so that refused requests show up as well.
        if (asked_ != nullptr) ++*asked_;
        if (!lowers_) return false;
        // The parent of the node is its dataflow graph, and the parent of the graph is the block.
        auto& block = dynamic_cast<scf::Block&>(*get_parent().get_parent());
        // The target is the container behind the node's first outgoing memlet, so the node must be
        // connected before it is lowered. The name is copied because the access node goes away
        // with the clearing below.
        const std::string target =
            dynamic_cast<const df::AccessNode&>((*get_parent().out_edges(*this).begin()).dst())
                .data();
        if (stages_ > 1) {
            // The next stage receives neither the refusal nor the counter: with stages = 3 the
            // node is followed by copies with 2 and 1, and only the first would be counted.
            auto& next = b.add_library_node<FillNode>(block, debug_info(), code().value(),
                                                      implementation_type().value(), stages_ - 1,
                                                      true);
            auto& out = b.add_access(block, target);
            b.add_memlet(block, next, "_out", out, "void", {}, double_pointer());
        } else {
            // The tests rely on the names this yields: i0 for the first loop in a function, then
            // i1 and i2.
            const std::string name = b.find_new_name("i");
            b.add_container(name, Scalar(PrimitiveType::Int64));
            const auto i = symbolic::symbol(name);
            // The loop goes directly behind the block, which stays in the sequence even when it
            // ends up empty.
            auto& loop = b.add_for_after(b.parent(block), block, i,
                                         symbolic::Lt(i, symbolic::integer(4)),
                                         symbolic::integer(0), symbolic::add(i, symbolic::one()),
                                         {}, debug_info());
            auto& body = b.add_block(loop.root());
            auto& one = b.add_constant(body, "1.0", Scalar(PrimitiveType::Double));
            auto& assign = b.add_tasklet(body, df::assign, "_out", {"_in"});
            auto& out = b.add_access(body, target);
            b.add_computational_memlet(body, one, assign, "_in", {});
            b.add_computational_memlet(body, assign, "_out", out, {i});
        }
        // Must come last: the code above still uses the node's fields and debug info, and after
        // this line nothing may touch them. The node's memlet and access node are removed with it,
        // while the next stage in the same block stays.
        b.clear_node(block, *this);  // destroys this node
        return true;
    }

private:
    int stages_;
    bool lowers_;
    std::string refusal_;
    int* asked_;
};

// The defaults describe a node that lowers in one step. Designated initialisers have to follow the
// order of declaration, so a new field belongs where the existing uses still compile.
struct NodeSpec {
    std::string code = "test::Fill";
    std::string implementation = "";
    int stages = 1;
    bool lowers = true;
    // Selects the kind without a lowering; stages, lowers, refusal and asked are then ignored.
    bool opaque = false;
    std::string refusal = "";
    int* asked = nullptr;
};

// The node writing into a new access node of target.
void add_node(StructuredVELKBuilder& b, scf::Block& block, const std::string& target,
              const NodeSpec& spec = {}) {
    // Uses up three ids in the order node, access node, memlet, which the ids expected in the
    // first test are built on.
    df::LibraryNode& node =
        spec.opaque ? b.add_library_node<OpaqueNode>(block, DebugInfo(), spec.code,
                                                     spec.implementation)
                    : b.add_library_node<FillNode>(block, DebugInfo(), spec.code,
                                                   spec.implementation, spec.stages, spec.lowers,
                                                   spec.refusal, spec.asked);
    auto& out = b.add_access(block, target);
    b.add_memlet(block, node, "_out", out, "void", {}, double_pointer());
}

// "code/implementation" of every library node left in the function, in tree order.
std::vector<std::string> library_nodes(StructuredVELK& function) {
    struct Collect : visitor::ActualStructuredVELKVisitor {
        using ActualStructuredVELKVisitor::visit;
        bool visit(scf::Block& block) override {
            for (const auto* node : block.dataflow().library_nodes()) {
                found.push_back(node->code().value() + "/" + node->implementation_type().value());
            }
            // Returning false lets the walk go on: nodes from two separate blocks are collected in
            // the refusal test.
            return false;
        }
        std::vector<std::string> found;
    } collect;
    collect.visit(function.root());
    return collect.found;
}

// Child and transition alternate, so a sequence of two children gives four ids.
std::vector<std::uint64_t> child_ids(const scf::Sequence& sequence) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        ids.push_back(sequence.at(i).first.element_id());
        ids.push_back(sequence.at(i).second.element_id());
    }
    return ids;
}

// Nodes come first and memlets after them, whatever the order in which they were created.
std::vector<std::uint64_t> dataflow_ids(const df::DataFlowGraph& graph) {
    std::vector<std::uint64_t> ids;
    for (const auto& node : graph.nodes()) ids.push_back(node.element_id());
    for (const auto& memlet : graph.edges()) ids.push_back(memlet.element_id());
    return ids;
}

class ExpansionTest : public ::testing::Test {
protected:
    ExpansionTest() {
        for (const char* name : {"y", "z", "w"}) b.add_container(name, double_pointer(), true);
    }
    scf::Sequence& root() { return b.subject().root(); }

    // Declared before manager because manager is initialised from its subject.
    StructuredVELKBuilder b{"f", FunctionType_CPU};
    AnalysisManager manager{b.subject()};
};

TEST_F(ExpansionTest, PipelineLowersANodeThroughItsStagesInPlace) {
    auto& block = b.add_block(root());   // 1, transition 2
    add_node(b, block, "y", {.stages = 2});  // node 3, access 4, memlet 5

    Pipeline pipeline = Pipeline::expansion();
    EXPECT_TRUE(pipeline.run(b, manager));

    // First walk: the next stage (6, access 7, memlet 8); second walk: the loop 9 (body 10,
    // transition 11) holding block 12 (transition 13) with constant, tasklet, access and
    // the two memlets, 14 to 18.
    ASSERT_EQ(child_ids(root()), (std::vector<std::uint64_t>{1, 2, 9, 11}));
    // The original block survives as an empty shell in front of the loop.
    EXPECT_TRUE(dataflow_ids(block.dataflow()).empty());
    auto& loop = dynamic_cast<scf::For&>(root().at(1).first);
    EXPECT_EQ(loop.indvar()->get_name(), "i0");
    EXPECT_EQ(loop.root().element_id(), 10u);
    ASSERT_EQ(child_ids(loop.root()), (std::vector<std::uint64_t>{12, 13}));
    auto& body = dynamic_cast<scf::Block&>(loop.root().at(0).first);
    EXPECT_EQ(dataflow_ids(body.dataflow()), (std::vector<std::uint64_t>{14, 15, 16, 17, 18}));
    // The ids 3 to 8 of the two replaced stages are not given out again, so the counter equals the
    // last id created.
    EXPECT_EQ(b.subject().element_counter(), 18u);
    EXPECT_NO_THROW(b.subject().validate());

    // With nothing left to lower, the run reports no change and creates no element.
    EXPECT_FALSE(pipeline.run(b, manager));
    EXPECT_EQ(b.subject().element_counter(), 18u);
}

TEST_F(ExpansionTest, OneWalkLowersEverythingItMayAndEveryNodeItCreates) {
    add_node(b, b.add_block(root()), "y");
    b.add_container("k", Scalar(PrimitiveType::Int64));
    auto i = symbolic::symbol("k");
    auto& loop = b.add_for(root(), i, symbolic::Lt(i, symbolic::integer(2)),
                           symbolic::integer(0), symbolic::add(i, symbolic::one()));
    auto& inner = b.add_block(loop.root());
    // Three stages inside a nested loop: one run of the pass must also reach the two intermediate
    // nodes it creates.
    add_node(b, inner, "z", {.stages = 3});
    // Shares the block with the node above but names an implementation, which the general pass
    // leaves alone.
    add_node(b, inner, "w", {.implementation = "BLAS"});
    add_node(b, b.add_block(root()), "w", {.stages = 2});

    VisitorPass<Expansion> pass;
    EXPECT_TRUE(pass.run(b, manager, false));
    EXPECT_EQ(library_nodes(b.subject()), std::vector<std::string>{"test::Fill/BLAS"});
    // In tree order: y's loop, z's loop in the loop's body, w's loop last.
    std::vector<std::string> counters;
    // The sequence now also holds the emptied blocks, so loops are picked out by their type and
    // not by position.
    for (std::size_t k = 0; k < root().size(); ++k) {
        if (auto* lowered = dynamic_cast<scf::For*>(&root().at(k).first)) {
            counters.push_back(lowered->indvar()->get_name());
        }
    }
    EXPECT_EQ(counters, (std::vector<std::string>{"i0", "k", "i2"}));
    // Position 1 because the lowered loop was placed right behind the inner block at position 0.
    // It is i1, as it was created after the loop for y and before the one for w.
    EXPECT_EQ(dynamic_cast<scf::For&>(loop.root().at(1).first).indvar()->get_name(), "i1");
    EXPECT_NO_THROW(b.subject().validate());

    EXPECT_FALSE(Pipeline::expansion().run(b, manager));
}

// A walk does not start again from the root after every lowering: a node in front that
// declines is asked once per walk, not once per node lowered behind it.
TEST_F(ExpansionTest, ANodeThatDeclinesIsAskedOncePerWalk) {
    int asked = 0;
    add_node(b, b.add_block(root()), "y", {.lowers = false, .asked = &asked});
    // Five nodes of two stages make ten lowerings. One walk for each, the walk that finds nothing
    // and the confirming sweep would add up to 12 requests.
    for (int k = 0; k < 5; ++k) add_node(b, b.add_block(root()), "z", {.stages = 2});

    EXPECT_TRUE(Pipeline::expansion().run(b, manager));
    EXPECT_EQ(library_nodes(b.subject()), std::vector<std::string>{"test::Fill/"});
    // The walk that lowered the rest, the one that found nothing, and the pipeline's sweep
    // that confirms it; a walk per lowering asked it 12 times.
    EXPECT_EQ(asked, 3);
}

TEST_F(ExpansionTest, WhichNodesEachPassLowers) {
    struct Case {
        const char* description;
        NodeSpec node;
        bool by_expansion;
        bool by_dot_expansion;
    };
    // The two passes differ in what they look at: the general one skips a node with an
    // implementation whatever its code, while the other goes by the code and lowers a DOT node
    // even if it names one. Both leave a node that declines.
    const std::vector<Case> cases = {
        {"lowerable", {}, true, false},
        {"with an implementation", {.implementation = "BLAS"}, false, false},
        {"dot", {.code = "DOT"}, true, true},
        {"dot with an implementation", {.code = "DOT", .implementation = "BLAS"}, false, true},
        {"declines to lower", {.lowers = false}, false, false},
        {"dot declining", {.code = "DOT", .lowers = false}, false, false},
        {"no lowering of its kind", {.code = "Malloc", .opaque = true}, false, false},
    };
    for (const auto& c : cases) {
        for (bool dot : {false, true}) {
            SCOPED_TRACE(std::string(c.description) + (dot ? " (DotExpansion)" : " (Expansion)"));
            // Each combination gets its own function, since a lowering in one would spoil the
            // next.
            StructuredVELKBuilder fresh("f", FunctionType_CPU);
            fresh.add_container("y", double_pointer(), true);
            AnalysisManager fresh_manager(fresh.subject());
            add_node(fresh, fresh.add_block(fresh.subject().root()), "y", c.node);
            // Read after the node has been added, so a later difference can come only from the
            // pass.
            const auto counter = fresh.subject().element_counter();

            std::unique_ptr<Pass> pass;
            if (dot) {
                pass = std::make_unique<VisitorPass<DotExpansion>>();
            } else {
                pass = std::make_unique<VisitorPass<Expansion>>();
            }
            const bool expected = dot ? c.by_dot_expansion : c.by_expansion;
            EXPECT_EQ(pass->run(fresh, fresh_manager, false), expected);
            EXPECT_EQ(library_nodes(fresh.subject()).size(), expected ? 0u : 1u);
            // An unchanged counter shows more than a remaining node does: nothing was created and
            // then thrown away.
            if (!expected) EXPECT_EQ(fresh.subject().element_counter(), counter);
        }
    }
}

TEST_F(ExpansionTest, DotExpansionLowersOneDotNodePerBlockInAWalk) {
    auto& first = b.add_block(root());
    add_node(b, first, "y", {.code = "DOT"});
    add_node(b, first, "z", {.code = "DOT"});
    add_node(b, b.add_block(root()), "w", {.code = "DOT"});

    VisitorPass<DotExpansion> pass;
    EXPECT_TRUE(pass.run(b, manager, false));
    // The first block's first node and the second block's node went.
    ASSERT_EQ(library_nodes(b.subject()), std::vector<std::string>{"DOT/"});
    // One star is for the iterator and the second for the node pointer it yields.
    const auto& left = **first.dataflow().library_nodes().begin();
    EXPECT_EQ(dynamic_cast<const df::AccessNode&>((*first.dataflow().out_edges(left).begin()).dst())
                  .data(),
              "z");

    // The node left in the first block needs a second walk, and the third call confirms that there
    // is no further work.
    EXPECT_TRUE(pass.run(b, manager, false));
    EXPECT_TRUE(library_nodes(b.subject()).empty());
    EXPECT_FALSE(pass.run(b, manager, false));
}

// Loops would hide what validate() refuses of the node, such as an output that overlaps an
// input it reads after writing: both passes stop with the node's refusal instead.
// A refusal anywhere stops the run before anything is lowered, also the nodes before it.
TEST_F(ExpansionTest, ANodeThatValidateRefusesIsNotLowered) {
    // This node is acceptable and stands in front of the refused one, so lowering it first would
    // be noticed.
    add_node(b, b.add_block(root()), "z", {.code = "DOT"});
    add_node(b, b.add_block(root()), "y", {.code = "DOT", .refusal = "not this node"});
    const auto counter = b.subject().element_counter();
    EXPECT_EQ(error_of([&] { Pipeline::expansion().run(b, manager); }), "not this node");
    // Runs on the same function as the pipeline above, which works because the failed run left
    // both nodes in place.
    EXPECT_EQ(error_of([&] { VisitorPass<DotExpansion>().run(b, manager, false); }),
              "not this node");
    EXPECT_EQ(library_nodes(b.subject()), (std::vector<std::string>{"DOT/", "DOT/"}));
    EXPECT_EQ(b.subject().element_counter(), counter);
}

TEST_F(ExpansionTest, NothingToLowerChangesNothing) {
    auto& block = b.add_block(root());
    auto& x = b.add_access(block, "y");
    auto& t = b.add_tasklet(block, df::assign, "_out", {"_in"});
    auto& y = b.add_access(block, "z");
    // A plain copy of y[0] to z[0]: the block has dataflow, but no library node for either pass to
    // pick up.
    b.add_computational_memlet(block, x, t, "_in", {symbolic::zero()});
    b.add_computational_memlet(block, t, "_out", y, {symbolic::zero()});
    const auto counter = b.subject().element_counter();
    const auto before = dataflow_ids(block.dataflow());

    EXPECT_FALSE(Pipeline::expansion().run(b, manager));
    EXPECT_FALSE(VisitorPass<DotExpansion>().run(b, manager, false));
    EXPECT_EQ(b.subject().element_counter(), counter);
    // Equal ids show that the nodes and memlets were kept and not replaced by similar ones.
    EXPECT_EQ(dataflow_ids(block.dataflow()), before);
}

}  // namespace
}  // namespace velk::passes
