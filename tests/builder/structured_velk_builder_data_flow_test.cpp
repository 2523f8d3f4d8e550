/*
 * Checks how the builder puts nodes and memlets into the data flow graphs of blocks, and how it
 * copies, merges and clears them. A test starts from a new Fixture, adds blocks and graph elements
 * through the builder, and compares element ids, connectors, types or error texts with expected
 * values. The ids come from one counter that blocks, transitions, nodes and memlets of a function
 * share, so the order of the builder calls fixes the expected numbers, and moving or adding a call
 * shifts the later ones. Refused calls are checked against that same counter, which must stand
 * where it stood before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/pointer.h"
#include "support/expect_error.h"

namespace velk::builder {
namespace {

using velk::test_support::error_of;

namespace scf = structured_control_flow;
namespace df = data_flow;
using symbolic::Expression;
using symbolic::Symbol;
using test_support::TestLibraryNode;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const std::string& name) { return symbolic::symbol(name); }
Expression num(std::int64_t value) { return symbolic::integer(value); }
Scalar f64() { return Scalar(PrimitiveType::Double); }
Scalar i64() { return Scalar(PrimitiveType::Int64); }
// Through a base reference, so that a pointer to a pointer is not taken for a copy.
types::Pointer pointer_to(const types::IType& pointee) { return types::Pointer(pointee); }
types::Pointer f64_ptr() { return pointer_to(f64()); }

// Keeps the order of the given pointers, so a comparison checks the order of a sort as well as its
// contents.
std::vector<std::uint64_t> ids(const std::vector<const df::DataFlowNode*>& nodes) {
    std::vector<std::uint64_t> result;
    for (const auto* node : nodes) result.push_back(node->element_id());
    return result;
}

// Follows the iteration order of the graph, which the tests expect to be insertion order.
// Comparing the result with a list therefore also detects nodes that were reordered or renumbered.
std::vector<std::uint64_t> node_ids(const df::DataFlowGraph& graph) {
    std::vector<std::uint64_t> result;
    for (const auto& node : graph.nodes()) result.push_back(node.element_id());
    return result;
}

// Counterpart of node_ids for memlets. Its size or emptiness also serves as the memlet count of a
// graph.
std::vector<std::uint64_t> memlet_ids(const df::DataFlowGraph& graph) {
    std::vector<std::uint64_t> result;
    for (const auto& memlet : graph.edges()) result.push_back(memlet.element_id());
    return result;
}

// f(A: double*, B: double*, N: int64) with an empty root.
struct Fixture {
    // Declaration order matters here: f is bound to the subject of builder, and root to a member
    // of f, so builder has to be initialised first and f second.
    StructuredVELKBuilder builder{"f", FunctionType_CPU};
    StructuredVELK& f = builder.subject();
    scf::Sequence& root = f.root();

    Fixture() {
        // The flag true marks A, B and N as arguments of the function; the containers added
        // without it are not. Containers draw no element ids: after these eight calls, the first
        // block or loop of a test still gets id 1.
        builder.add_container("A", f64_ptr(), true);
        builder.add_container("B", f64_ptr(), true);
        builder.add_container("N", i64(), true);
        builder.add_container("i", i64());
        builder.add_container("x", f64());
        builder.add_container("y", f64());
        builder.add_container("n", Scalar(PrimitiveType::Int32));
        builder.add_container("M", types::Array(f64(), num(4)));
    }
};

// for i in [0, N): B[i] = A[i] * 2.0
TEST(StructuredVELKBuilderDataFlowTest, ScaleLoop) {
    // Ids are drawn from the outside in: the loop takes 1, its body 2 and its transition in the
    // root 3, then the block takes 4 and its transition 5. The four nodes follow as 6 to 9 and the
    // three memlets as 10 to 12.
    Fixture fn;
    auto& builder = fn.builder;
    auto& loop = builder.add_for(fn.root, sym("i"), symbolic::Lt(sym("i"), sym("N")), num(0),
                                 symbolic::add(sym("i"), num(1)));
    auto& block = builder.add_block(loop.root());
    const symbolic::Subset at_i{sym("i")};
    auto& a = builder.add_access(block, "A");
    auto& two = builder.add_constant(block, "2.0", f64());
    auto& mul = builder.add_tasklet(block, df::fp_mul, "_out", {"_in1", "_in2"});
    auto& b = builder.add_access(block, "B");
    auto& read_a = builder.add_computational_memlet(block, a, mul, "_in1", at_i);
    // A constant has no elements to index, so its subset is empty. The accesses to A and B need
    // the index i to get from the pointer to a double.
    auto& read_two = builder.add_computational_memlet(block, two, mul, "_in2", {});
    auto& write_b = builder.add_computational_memlet(block, mul, "_out", b, at_i);

    EXPECT_EQ(loop.element_id(), 1u);
    EXPECT_EQ(loop.root().element_id(), 2u);
    EXPECT_EQ(fn.root.at(0).second.element_id(), 3u);
    EXPECT_EQ(block.element_id(), 4u);
    EXPECT_EQ(loop.root().at(0).second.element_id(), 5u);
    EXPECT_EQ(node_ids(block.dataflow()), (std::vector<std::uint64_t>{6, 7, 8, 9}));
    EXPECT_EQ(memlet_ids(block.dataflow()), (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(fn.f.element_counter(), 12u);

    // Connectors, kinds and the base types taken from the containers and the constant.
    EXPECT_EQ(&read_a.src(), &a);
    EXPECT_EQ(read_a.src_conn(), "void");
    EXPECT_EQ(read_a.dst_conn(), "_in1");
    EXPECT_EQ(write_b.src_conn(), "_out");
    EXPECT_EQ(write_b.dst_conn(), "void");
    EXPECT_EQ(read_a.type(), df::MemletType::Computational);
    // The base type is that of the whole container, a pointer to double, and not that of the
    // element which the subset selects. The constant has no container, so its memlet takes the
    // type the constant was given.
    EXPECT_EQ(read_a.base_type(), f64_ptr());
    EXPECT_EQ(read_two.base_type(), f64());
    EXPECT_EQ(write_b.base_type(), f64_ptr());
    // The first parent is the graph that holds the node, the second is the block that holds the
    // graph.
    EXPECT_EQ(a.get_parent().get_parent(), &block);

    EXPECT_NO_THROW(fn.f.validate());
    // The graph is viewed as const because ids takes a vector of pointers to const nodes, and a
    // vector of pointers to non-const nodes does not convert to that type.
    EXPECT_EQ(ids(std::as_const(block.dataflow()).topological_sort()),
              (std::vector<std::uint64_t>{6, 7, 8, 9}));
    // One id space covers nodes and memlets, so the same lookup finds the tasklet under 8 and the
    // memlet under 11.
    EXPECT_EQ(builder.find_element_by_id(8), &mul);
    EXPECT_EQ(builder.find_element_by_id(11), &read_two);
}

TEST(StructuredVELKBuilderDataFlowTest, BaseTypeOfComputationalMemlets) {
    // One row of the table: add builds two nodes and the memlet between them in a new block. A row
    // that is expected to fail fills in error and leaves base_type empty.
    struct Case {
        std::string name;
        std::function<df::Memlet&(StructuredVELKBuilder&, scf::Block&)> add;
        std::string error;  // empty: succeeds with this base type
        std::string base_type;
    };
    const std::vector<Case> cases = {
        {"pointer read at [i]",
         [](auto& b, auto& block) -> df::Memlet& {
             // Both nodes are created inside the argument list, where C++ leaves the order of
             // evaluation open. Either may get id 3 and the other 4, so the loop below checks only
             // the id of the memlet, which is 5 in both cases.
             return b.add_computational_memlet(block, b.add_access(block, "A"),
                                               b.add_tasklet(block, df::assign, "_out", {"_in"}),
                                               "_in", {sym("i")});
         },
         "", f64_ptr().print()},
        {"int32 constant",
         [](auto& b, auto& block) -> df::Memlet& {
             return b.add_computational_memlet(
                 block, b.add_constant(block, "7", Scalar(PrimitiveType::Int32)),
                 b.add_tasklet(block, df::assign, "_out", {"_in"}), "_in", {});
         },
         "", Scalar(PrimitiveType::Int32).print()},
        {"scalar write",
         [](auto& b, auto& block) -> df::Memlet& {
             return b.add_computational_memlet(
                 block, b.add_tasklet(block, df::assign, "_out", {"_in"}), "_out",
                 b.add_access(block, "x"), {});
         },
         "", f64().print()},
        {"array read without index",
         [](auto& b, auto& block) -> df::Memlet& {
             // An empty subset leaves the type as it is. M then stays an array and A, in the next
             // row, a pointer, and neither is a scalar that a tasklet could take; with the index
             // i, as in the first row, A yields a double.
             return b.add_computational_memlet(block, b.add_access(block, "M"),
                                               b.add_tasklet(block, df::assign, "_out", {"_in"}),
                                               "_in", {});
         },
         "Computational memlet must have a scalar type"},
        {"pointer write without index",
         [](auto& b, auto& block) -> df::Memlet& {
             return b.add_computational_memlet(
                 block, b.add_tasklet(block, df::assign, "_out", {"_in"}), "_out",
                 b.add_access(block, "A"), {});
         },
         "Computational memlet must have a scalar type"},
        {"missing container",
         [](auto& b, auto& block) -> df::Memlet& {
             // The access node for the unknown name u is accepted. The container is looked up only
             // when the memlet needs its type, which is why the counter still reaches 4 in this
             // row.
             return b.add_computational_memlet(block, b.add_access(block, "u"),
                                               b.add_tasklet(block, df::assign, "_out", {"_in"}),
                                               "_in", {});
         },
         "Type: Container u not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fn;
        auto& block = fn.builder.add_block(fn.root);  // ids 1, 2; the two nodes take 3, 4
        if (c.error.empty()) {
            df::Memlet& memlet = c.add(fn.builder, block);
            EXPECT_EQ(memlet.base_type().print(), c.base_type);
            EXPECT_EQ(memlet.element_id(), 5u);
        } else {
            EXPECT_EQ(error_of([&] { c.add(fn.builder, block); }), c.error);
            // The two nodes stay in the graph after the refusal, and only the memlet is missing. A
            // counter of 5 would mean that an id was drawn before the type check.
            EXPECT_EQ(fn.f.element_counter(), 4u);
            EXPECT_TRUE(memlet_ids(block.dataflow()).empty());
        }
    }
}

TEST(StructuredVELKBuilderDataFlowTest, ReferenceAndDereferenceMemlets) {
    Fixture fn;
    auto& builder = fn.builder;
    // p points to a pointer to double, so what is loaded through it or stored through it is itself
    // a pointer such as A.
    builder.add_container("p", pointer_to(f64_ptr()));
    auto& block = builder.add_block(fn.root);
    auto& a = builder.add_access(block, "A");
    auto& p = builder.add_access(block, "p");
    auto& ref = builder.add_reference_memlet(block, a, p, {sym("i")}, f64_ptr());
    // The flag gives the side that is dereferenced: true reads through the source p into A, false
    // writes A through the destination p. The base type is the pointer to pointer in both
    // directions.
    auto& load = builder.add_dereference_memlet(block, p, a, true, pointer_to(f64_ptr()));
    auto& store = builder.add_dereference_memlet(block, a, p, false, pointer_to(f64_ptr()));
    EXPECT_EQ(ref.type(), df::MemletType::Reference);
    EXPECT_EQ(ref.dst_conn(), "ref");
    EXPECT_EQ(load.type(), df::MemletType::Dereference_Src);
    EXPECT_EQ(load.src_conn(), "void");
    EXPECT_EQ(store.type(), df::MemletType::Dereference_Dst);
    EXPECT_EQ(store.dst_conn(), "void");
    // The calls pass no subset for a dereference. The builder fills in a single index of zero, so
    // the access goes to the element the pointer points at.
    for (const df::Memlet* memlet : {&load, &store}) {
        ASSERT_EQ(memlet->subset().size(), 1u);
        EXPECT_TRUE(symbolic::eq(memlet->subset()[0], symbolic::zero()));
    }
    EXPECT_EQ(memlet_ids(block.dataflow()), (std::vector<std::uint64_t>{5, 6, 7}));
}

TEST(StructuredVELKBuilderDataFlowTest, NodesOfAnotherBlockAreRefusedWithoutDrawing) {
    Fixture fn;
    auto& first = fn.builder.add_block(fn.root);
    auto& second = fn.builder.add_block(fn.root);
    auto& x = fn.builder.add_access(first, "x");
    auto& t = fn.builder.add_tasklet(second, df::assign, "_out", {"_in"});
    // x has id 5 and lives in the first block, t has id 6 and lives in the second. Joining them in
    // the second graph would link vertices of different graphs, so membership is checked before an
    // id is drawn.
    EXPECT_EQ(error_of([&] { fn.builder.add_computational_memlet(second, x, t, "_in", {}); }),
              "DataFlowGraph: Node does not belong to this graph.");
    EXPECT_EQ(error_of([&] { fn.builder.remove_node(second, x); }),
              "DataFlowGraph: Node does not belong to this graph.");
    EXPECT_EQ(fn.f.element_counter(), 6u);
    // Id 7 directly after 6 shows that the two refusals left no gap in the numbering.
    EXPECT_EQ(fn.builder.add_access(second, "y").element_id(), 7u);
}

// What generated code writes as it stands is held to the literal rule when it enters the
// function, so the builder never takes what validation or the reader would refuse.
TEST(StructuredVELKBuilderDataFlowTest, LiteralsAreCheckedWhenAdded) {
    Fixture fn;
    auto& block = fn.builder.add_block(fn.root);
    EXPECT_EQ(error_of([&] { fn.builder.add_constant(block, "-0.5*x", f64()); }),
              "ConstantNode -0.5*x is not a valid literal");
    // 0x100 is 256, one more than the 255 that an unsigned 8-bit integer can hold. The text is
    // well formed, so the range check refuses it and not the check of its form, hence the
    // different message.
    EXPECT_EQ(error_of([&] { fn.builder.add_constant(block, "0x100", Scalar(PrimitiveType::UInt8)); }),
              "ConstantNode 0x100 is out of range of its type");
    EXPECT_EQ(error_of([&] { fn.builder.add_constant_return(fn.root, "x", f64()); }),
              "Return constant x is not a valid literal");
    // A type carries its initializer as text, so a type can bring code into the function just as a
    // constant can. The calls below pass this one type in as a container type, as a pointee and as
    // a return type.
    const types::Scalar code(types::StorageType(), 0, "0; abort()", PrimitiveType::Double);
    EXPECT_EQ(error_of([&] { fn.builder.add_container("t", code); }),
              "Type initializer 0; abort() is not a valid literal");
    // The bad initializer sits on the pointee here, so the check has to descend into nested types
    // and not stop at the outer pointer.
    EXPECT_EQ(error_of([&] { fn.builder.add_container("p", pointer_to(code)); }),
              "Type initializer 0; abort() is not a valid literal");
    EXPECT_EQ(error_of([&] { fn.builder.set_return_type(code); }),
              "Type initializer 0; abort() is not a valid literal");
    // The check runs before the container is registered. The names stay free, and t is added below
    // with a valid type.
    EXPECT_FALSE(fn.f.exists("t") || fn.f.exists("p"));
    EXPECT_EQ(fn.f.element_counter(), 2u);

    // Each form the rule admits, for a type that admits it.
    const types::Scalar infinite(types::StorageType(), 0, "-INFINITY", PrimitiveType::Double);
    // Here the initializer belongs to the pointer type itself, unlike the refused pointer above,
    // where it came with the pointee.
    const types::Pointer initialized(types::StorageType(), 0, "0.5", f64());
    fn.builder.add_container("t", infinite);
    fn.builder.add_external("g", initialized, LinkageType_Internal);
    fn.builder.add_constant(block, "0x10", i64());
    fn.builder.add_constant(block, "'a'", Scalar(PrimitiveType::Int8));
    fn.builder.add_constant(block, "INFINITY", f64());
    EXPECT_NO_THROW(fn.f.validate());
}

// A, B -> T -> C, as in a block that computes C from A and B; `extra` adds more users.
struct ClearCase {
    std::string name;
    std::function<void(StructuredVELKBuilder&, scf::Block&, df::AccessNode& a, df::Tasklet& t,
                       df::AccessNode& c)>
        extra;
    // Chooses where clearing starts: at the tasklet when true, at the output node C when false.
    bool clear_tasklet;
    std::vector<std::string> remaining;  // node labels, in insertion order
    std::size_t memlets;
};

TEST(StructuredVELKBuilderDataFlowTest, ClearNode) {
    const std::vector<ClearCase> cases = {
        {"C unread: everything goes", [](auto&, auto&, auto&, auto&, auto&) {}, false, {}, 0},
        {"C read elsewhere stays with its reader",
         [](auto& b, auto& block, auto&, auto&, auto& c) {
             auto& t2 = b.add_tasklet(block, df::fp_neg, "_out", {"_in"});
             b.add_computational_memlet(block, c, t2, "_in", {});
             b.add_computational_memlet(block, t2, "_out", b.add_access(block, "y"), {});
         },
         false, {"x", "fp_neg", "y"}, 2},
        {"A read elsewhere stays",
         [](auto& b, auto& block, auto& a, auto&, auto&) {
             auto& t2 = b.add_tasklet(block, df::fp_neg, "_out", {"_in"});
             b.add_computational_memlet(block, a, t2, "_in", {});
             b.add_computational_memlet(block, t2, "_out", b.add_access(block, "y"), {});
         },
         false, {"x", "fp_neg", "y"}, 2},
        {"tasklet: its unshared input goes, its read output stays",
         [](auto& b, auto& block, auto&, auto&, auto& c) {
             auto& t2 = b.add_tasklet(block, df::fp_neg, "_out", {"_in"});
             b.add_computational_memlet(block, c, t2, "_in", {});
             b.add_computational_memlet(block, t2, "_out", b.add_access(block, "y"), {});
         },
         true, {"x", "fp_neg", "y"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fn;
        auto& b = fn.builder;
        auto& block = b.add_block(fn.root);
        auto& in_a = b.add_access(block, "x");
        auto& in_b = b.add_constant(block, "1.0", f64());
        auto& t = b.add_tasklet(block, df::fp_add, "_out", {"_in1", "_in2"});
        // The output uses the container x like the first input but is a node of its own. Clearing
        // has to tell the two apart by node and not by container name.
        auto& out = b.add_access(block, "x");
        b.add_computational_memlet(block, in_a, t, "_in1", {});
        b.add_computational_memlet(block, in_b, t, "_in2", {});
        b.add_computational_memlet(block, t, "_out", out, {});
        c.extra(b, block, in_a, t, out);
        if (c.clear_tasklet) {
            b.clear_node(block, t);
        } else {
            b.clear_node(block, out);
        }
        // Nodes other than access nodes get the fixed label fp_neg. If fp_add survived the
        // clearing, it would add an entry to the list and the comparison would fail.
        std::vector<std::string> labels;
        for (const auto& node : block.dataflow().nodes()) {
            if (auto* access = dynamic_cast<const df::AccessNode*>(&node)) {
                labels.push_back(access->data());
            } else {
                labels.push_back("fp_neg");
            }
        }
        EXPECT_EQ(labels, c.remaining);
        EXPECT_EQ(memlet_ids(block.dataflow()).size(), c.memlets);
        EXPECT_NO_THROW(fn.f.validate());
    }
}

TEST(StructuredVELKBuilderDataFlowTest, ClearingNeverLeavesDanglingMemlets) {
    // A library node with two outputs, one of them still read: it stays with that output.
    Fixture fn;
    auto& b = fn.builder;
    auto& block = b.add_block(fn.root);
    // The ids are 3 for the library node, 4 and 5 for x and y, then 6 and 7 for the two memlets.
    auto& lib = b.add_library_node<TestLibraryNode>(block, DebugInfo(), "Split",
                                                    std::vector<std::string>{"_o1", "_o2"},
                                                    std::vector<std::string>{});
    auto& x = b.add_access(block, "x");
    auto& y = b.add_access(block, "y");
    b.add_computational_memlet(block, lib, "_o1", x, {}, f64());
    b.add_computational_memlet(block, lib, "_o2", y, {}, f64());
    // Clearing x takes its memlet 6 along. The walk stops at the library node because memlet 7
    // still leaves it, and removing the node would leave that memlet without a source.
    b.clear_node(block, x);
    EXPECT_EQ(node_ids(block.dataflow()), (std::vector<std::uint64_t>{3, 5}));
    ASSERT_EQ(memlet_ids(block.dataflow()), std::vector<std::uint64_t>{7});
    EXPECT_EQ(&block.dataflow().edges().begin()->src(), &lib);

    // Unlike clear_node, remove_node does not take memlets along. The caller has to remove them
    // first, and the library node then stays in the graph even though nothing is connected to it.
    EXPECT_EQ(error_of([&] { b.remove_node(block, y); }), "DataFlowGraph: Node still has memlets.");
    b.remove_memlet(block, *block.dataflow().edges().begin());
    b.remove_node(block, y);
    EXPECT_EQ(node_ids(block.dataflow()), std::vector<std::uint64_t>{3});
}

// Three nodes and two memlets: x -> assign -> y.
void fill_copy_source(StructuredVELKBuilder& b, scf::Block& block) {
    auto& x = b.add_access(block, "x");
    auto& t = b.add_tasklet(block, df::assign, "_out", {"_in"});
    auto& y = b.add_access(block, "y");
    b.add_computational_memlet(block, x, t, "_in", {});
    b.add_computational_memlet(block, t, "_out", y, {});
}

TEST(StructuredVELKBuilderDataFlowTest, AddDataflowCopiesInInsertionOrder) {
    Fixture fn;
    auto& b = fn.builder;
    auto& source = b.add_block(fn.root);  // 1, 2; graph 3 to 7
    fill_copy_source(b, source);
    auto& target = b.add_block(fn.root);  // 8, 9
    // A copy draws ids for its nodes first and then for its memlets, so the first call takes 10 to
    // 14 and the second 15 to 19. The second copy stands beside the first: nodes of the same
    // container are not joined, which gives two components.
    b.add_dataflow(source.dataflow(), target);
    b.add_dataflow(source.dataflow(), target);
    const auto& copy = target.dataflow();
    EXPECT_EQ(node_ids(copy), (std::vector<std::uint64_t>{10, 11, 12, 15, 16, 17}));
    EXPECT_EQ(memlet_ids(copy), (std::vector<std::uint64_t>{13, 14, 18, 19}));
    EXPECT_EQ(copy.weakly_connected_components().first, 2u);
    for (const auto& memlet : copy.edges()) {
        // The copied memlets have to refer to the target graph and its nodes. A source end left in
        // the original graph would tie the two blocks together.
        EXPECT_EQ(&memlet.get_parent(), &copy);
        EXPECT_EQ(&memlet.src().get_parent(), &copy);
    }
    EXPECT_EQ(node_ids(source.dataflow()), (std::vector<std::uint64_t>{3, 4, 5}));

    // Into its own graph: copied once, not again and again.
    b.add_dataflow(source.dataflow(), source);
    EXPECT_EQ(node_ids(source.dataflow()), (std::vector<std::uint64_t>{3, 4, 5, 20, 21, 22}));
    EXPECT_EQ(memlet_ids(source.dataflow()), (std::vector<std::uint64_t>{6, 7, 23, 24}));
    EXPECT_NO_THROW(fn.f.validate());
}

TEST(StructuredVELKBuilderDataFlowTest, BlocksHoldingACopy) {
    Fixture fn;
    auto& b = fn.builder;
    auto& source = b.add_block(fn.root);  // 1, 2; graph 3 to 7
    fill_copy_source(b, source);
    const DebugInfo span("f.py", 4, 1, 4, 8);

    // The block takes 8 and its transition 9 before the copied graph draws 10 to 14. A block with
    // such a copy therefore uses seven ids, and the single assignment ends up on its transition.
    auto& appended = b.add_block(fn.root, source.dataflow(), {{sym("i"), num(0)}}, span);
    EXPECT_EQ(appended.element_id(), 8u);
    EXPECT_EQ(fn.root.at(1).second.element_id(), 9u);
    EXPECT_EQ(fn.root.at(1).second.size(), 1u);
    EXPECT_EQ(node_ids(appended.dataflow()), (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(memlet_ids(appended.dataflow()), (std::vector<std::uint64_t>{13, 14}));
    EXPECT_EQ(appended.dataflow().get_parent(), &appended);
    EXPECT_EQ(appended.debug_info().start_line(), 4u);

    // Takes 15 to 21: the block, its transition, then nodes from 17 on. Insertion at the front
    // shifts the existing children, so the root now reads before, source, appended, and the next
    // insertion lands at index 3.
    auto& before = b.add_block_before(fn.root, source, source.dataflow(), span);
    EXPECT_EQ(&fn.root.at(0).first, &before);
    EXPECT_EQ(before.element_id(), 15u);
    EXPECT_EQ(node_ids(before.dataflow()).front(), 17u);
    auto& after = b.add_block_after(fn.root, appended, source.dataflow(), {}, span);
    EXPECT_EQ(&fn.root.at(3).first, &after);
    EXPECT_EQ(after.element_id(), 22u);

    // This block was never added to the root, so there is no position to insert after. The refusal
    // must come before the copy: the counter stays at 28, the last id of the block added just
    // above.
    scf::Block stranger(99, DebugInfo());
    EXPECT_EQ(error_of([&] { b.add_block_after(fn.root, stranger, source.dataflow(), span); }),
              "StructuredVELKBuilder: Child not found");
    EXPECT_EQ(fn.f.element_counter(), 28u);
    EXPECT_EQ(fn.root.size(), 4u);
    EXPECT_NO_THROW(fn.f.validate());
}

TEST(StructuredVELKBuilderDataFlowTest, MergeSiblings) {
    Fixture fn;
    auto& b = fn.builder;
    auto& block = b.add_block(fn.root);
    const DebugInfo first("f.py", 3, 1, 3, 5);
    const DebugInfo second("f.py", 7, 2, 7, 9);
    auto& x1 = b.add_access(block, "x", first);  // 3
    auto& x2 = b.add_access(block, "x", second);
    auto& c = b.add_constant(block, "2.0", f64());
    auto& t = b.add_tasklet(block, df::fp_fma, "_out", {"_in1", "_in2", "_in3"});
    auto& y = b.add_access(block, "y");
    b.add_computational_memlet(block, x1, t, "_in1", {});  // 8
    // The base type is written out only because the debug information comes after it in the
    // parameter list. This memlet has id 9 and is the one that merging has to move.
    b.add_computational_memlet(block, x2, t, "_in2", {}, f64(), second);
    b.add_computational_memlet(block, c, t, "_in3", {});
    b.add_computational_memlet(block, t, "_out", y, {});  // 11

    // Merges x2 into x1, the other access node for the same container. The memlet that left x2 is
    // replaced by a new one from x1, with the next free id 12 but with the connector and debug
    // information of the old one.
    b.merge_siblings(x1);
    std::vector<std::pair<std::uint64_t, std::string>> inputs;
    for (const auto& memlet : block.dataflow().in_edges(t)) {
        inputs.emplace_back(memlet.src().element_id(), memlet.dst_conn());
    }
    // The replacement stands last among the inputs because it was added last. Code that needs the
    // operand order has to go by the connector names, not by the position of the memlets.
    EXPECT_EQ(inputs, (std::vector<std::pair<std::uint64_t, std::string>>{
                          {3, "_in1"}, {5, "_in3"}, {3, "_in2"}}));
    const df::Memlet& moved = *std::next(block.dataflow().in_edges(t).begin(), 2);
    EXPECT_EQ(moved.element_id(), 12u);
    EXPECT_EQ(moved.debug_info().start_line(), 7u);
    EXPECT_EQ(block.dataflow().in_degree(x2) + block.dataflow().out_degree(x2), 0u);
    EXPECT_EQ(x1.debug_info().start_line(), 3u);
    EXPECT_EQ(x1.debug_info().end_line(), 7u);
    EXPECT_EQ(node_ids(block.dataflow()).size(), 5u);

    // A graph that no block holds.
    df::DataFlowGraph loose;
    // Outside a builder the id is passed in by hand. Merging needs the block around the graph, so
    // a graph without a parent is refused.
    auto& node = loose.add_node<df::AccessNode>(1, DebugInfo(), std::string("x"));
    EXPECT_EQ(error_of([&] { b.merge_siblings(node); }), "Parent of user graph must be a block!");
}

// Fails after its vertex exists, like a node kind whose constructor runs out of memory.
class FailingLibraryNode : public TestLibraryNode {
public:
    // Takes the four leading arguments that add_library_node supplies itself; further arguments of
    // that call go to the constructor after them. The base class is fully built when the exception
    // is thrown.
    FailingLibraryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                       graph::Vertex vertex, df::DataFlowGraph& parent)
        : TestLibraryNode(element_id, debug_info, vertex, parent, "Failing", {}, {}) {
        throw std::bad_alloc();
    }
};

TEST(StructuredVELKBuilderDataFlowTest, AddLibraryNode) {
    Fixture fn;
    auto& b = fn.builder;
    auto& block = b.add_block(fn.root);
    const DebugInfo span("f.py", 2, 1, 2, 4);
    df::LibraryNode& first = b.add_library_node<TestLibraryNode>(
        block, span, std::string("Test"), std::vector<std::string>{"_out"},
        std::vector<std::string>{"_in"});
    df::LibraryNode& second = b.add_library_node<TestLibraryNode>(
        block, DebugInfo(), "Other", std::vector<std::string>{}, std::vector<std::string>{});
    EXPECT_EQ(first.element_id(), 3u);
    EXPECT_EQ(second.element_id(), 4u);
    EXPECT_EQ(first.code().value(), "Test");
    EXPECT_EQ(first.outputs(), std::vector<std::string>{"_out"});
    EXPECT_EQ(first.debug_info().start_line(), 2u);
    EXPECT_FALSE(second.debug_info().has());
    EXPECT_EQ(&first.get_parent(), &block.dataflow());
    EXPECT_NE(first.vertex(), second.vertex());
    auto nodes = block.dataflow().nodes();
    EXPECT_EQ(&*nodes.begin(), &first);
    EXPECT_EQ(&*std::next(nodes.begin()), &second);
    EXPECT_TRUE(memlet_ids(block.dataflow()).empty());

    // The vertex already exists when the constructor throws, so the builder has to take it back. A
    // vertex left behind would have no node, and a used id would leave the counter at 5 instead of
    // 4.
    EXPECT_THROW(b.add_library_node<FailingLibraryNode>(block, DebugInfo()), std::bad_alloc);
    EXPECT_EQ(fn.f.element_counter(), 4u);
    EXPECT_EQ(node_ids(block.dataflow()), (std::vector<std::uint64_t>{3, 4}));
}

// Connectors become local variables of generated code verbatim: a name that is no plain
// identifier would carry code into the kernel. Each refusal draws no id and adds nothing.
TEST(StructuredVELKBuilderDataFlowTest, ConnectorsFollowTheConnectorRule) {
    const std::string code = "a = (system(\"touch PWNED\"), 1), _in1";
    // The message names the connector that must be refused, so a row with one good and one bad
    // name also shows which of them was rejected.
    struct Case {
        const char* name;
        std::function<void(StructuredVELKBuilder&, scf::Block&, df::AccessNode& x,
                           df::Tasklet& t, df::AccessNode& y)>
            add;
        std::string message;
    };
    const Case cases[] = {
        {"tasklet input",
         [&](auto& b, auto& block, auto&, auto&, auto&) {
             b.add_tasklet(block, df::assign, "_out", {code});
         },
         "Connector " + code + " is not a plain identifier"},
        {"tasklet output",
         [&](auto& b, auto& block, auto&, auto&, auto&) {
             b.add_tasklet(block, df::assign, "_out; abort()", {"_in"});
         },
         "Connector _out; abort() is not a plain identifier"},
        {"keyword input",
         [&](auto& b, auto& block, auto&, auto&, auto&) {
             b.add_tasklet(block, df::fp_add, "_out", {"_in1", "int"});
         },
         "Connector int is a C or C++ keyword"},
        {"memlet into a tasklet",
         [&](auto& b, auto& block, auto& x, auto& t, auto&) {
             // The tasklet has an input _in, yet the message is about the form of the name: a bad
             // identifier is reported as such, not as a connector the tasklet lacks.
             b.add_memlet(block, x, "void", t, code, {}, f64());
         },
         "Connector " + code + " is not a plain identifier"},
        {"memlet out of a tasklet",
         [&](auto& b, auto& block, auto&, auto& t, auto& y) {
             b.add_memlet(block, t, "_out)+(1", y, "void", {}, f64());
         },
         "Connector _out)+(1 is not a plain identifier"},
        {"library-node input",
         [&](auto& b, auto& block, auto&, auto&, auto&) {
             // The word template is needed because b has a deduced type in this lambda. Without it
             // the compiler would read the angle bracket as a comparison.
             b.template add_library_node<TestLibraryNode>(block, DebugInfo(), std::string("Test"),
                                                          std::vector<std::string>{"__out"},
                                                          std::vector<std::string>{code});
         },
         "Connector " + code + " is not a plain identifier"},
        {"library-node output",
         [&](auto& b, auto& block, auto&, auto&, auto&) {
             b.template add_library_node<TestLibraryNode>(block, DebugInfo(), std::string("Test"),
                                                          std::vector<std::string>{"not"},
                                                          std::vector<std::string>{"__A"});
         },
         "Connector not is a C or C++ keyword"},
    };
    for (const Case& c : cases) {
        Fixture fn;
        auto& b = fn.builder;
        auto& block = b.add_block(fn.root);
        auto& x = b.add_access(block, "x");
        auto& t = b.add_tasklet(block, df::assign, "_out", {"_in"});
        auto& y = b.add_access(block, "y");
        EXPECT_EQ(error_of([&] { c.add(b, block, x, t, y); }), c.message) << c.name;
        // The block, its transition and the three nodes account for 5. The same expectation holds
        // for rows that add a node and rows that add a memlet, since neither may draw an id when
        // refused.
        EXPECT_EQ(fn.f.element_counter(), 5u) << c.name;
        EXPECT_EQ(node_ids(block.dataflow()).size(), 3u) << c.name;
        EXPECT_TRUE(memlet_ids(block.dataflow()).empty()) << c.name;
    }

    // The access-node side keeps its fixed words, which are never printed.
    Fixture fn;
    auto& b = fn.builder;
    auto& block = b.add_block(fn.root);
    auto& x = b.add_access(block, "x");
    auto& p = b.add_access(block, "A");
    auto& t = b.add_tasklet(block, df::assign, "__out", {"_in"});
    // void is a C keyword and would fail the connector rule, so the rule must not be applied to
    // the access-node end of a memlet.
    EXPECT_NO_THROW(b.add_memlet(block, x, "void", t, "_in", {}, f64()));
    EXPECT_NO_THROW(b.add_reference_memlet(block, x, p, {}, f64()));
    EXPECT_NO_THROW(b.add_dereference_memlet(block, p, x, true, f64_ptr()));
    EXPECT_NO_THROW(b.add_dereference_memlet(block, x, p, false, f64_ptr()));
}

} // namespace
} // namespace velk::builder
