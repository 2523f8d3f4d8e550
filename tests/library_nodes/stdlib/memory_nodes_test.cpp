/*
 * Covers the memory, trap and unreachable nodes from construction through code generation,
 * validation, symbol handling and JSON. MemoryFixture builds a node with its usual connectors in
 * the fixture's block, and the tables hold Maker functions so that a case can build its node in a
 * new fixture. Size and count rules show up twice: a negative constant is refused by validation,
 * while a symbolic value passes and gets a guard in the generated statement. The JSON tests write
 * a node's fields, wrap them with node_object and read them back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library_nodes/library_node_fixture.h"
#include "library_nodes/stdlib/alloca_node.h"
#include "library_nodes/stdlib/calloc_node.h"
#include "library_nodes/stdlib/free_node.h"
#include "library_nodes/stdlib/malloc_node.h"
#include "library_nodes/stdlib/memcpy_node.h"
#include "library_nodes/stdlib/memmove_node.h"
#include "library_nodes/stdlib/memset_node.h"
#include "library_nodes/stdlib/trap_node.h"
#include "library_nodes/stdlib/unreachable_node.h"
#include "support/expect_error.h"
#include "symbolic/special_functions.h"
#include "types/structure.h"

namespace velk::stdlib {
namespace {

using test_support::error_of;
using test_support::Language;
using test_support::LibraryNodeFixture;
using test_support::names;
using test_support::node_object;
using test_support::PrimitiveType;
using test_support::Scalar;
using Node = data_flow::LibraryNode;
using serializer::json;

// N and n are two different symbols. Both must name containers of the fixture for validation to
// pass.
symbolic::Expression N() { return symbolic::symbol("N"); }
symbolic::Expression n() { return symbolic::symbol("n"); }
symbolic::Expression num(std::int64_t value) { return symbolic::integer(value); }

// The first node of class T in the expression tree, or null.
template <class T>
const T* find_node(const symbolic::Expression& e) {
    // Depth first: the expression itself is tried before its arguments, so a function nested in a
    // product such as 4*f(n) is found. The pointer is borrowed, so the expression has to stay
    // alive while it is used.
    if (const auto* found = dynamic_cast<const T*>(e.get())) return found;
    for (const auto& arg : e->get_args()) {
        if (const T* found = find_node<T>(arg)) return found;
    }
    return nullptr;
}

// Each kind wired as the system's expansions and the Python builder wire it.
struct MemoryFixture : LibraryNodeFixture {
    // The result leaves through _ret into p, whose type is a pointer to double; that is where the
    // casts in the expected lines come from.
    data_flow::LibraryNode& malloc_node(symbolic::Expression size) {
        auto& node = b.add_library_node<MallocNode>(block, DebugInfo(), size);
        store(node, "_ret", "p");
        return node;
    }
    // The receiver decides whether a cast is written: "p" gives one to double *, "fp" gives none.
    data_flow::LibraryNode& calloc_node(symbolic::Expression count, symbolic::Expression size,
                                        const std::string& receiver = "p") {
        auto& node = b.add_library_node<CallocNode>(block, DebugInfo(), count, size);
        store(node, "_ret", receiver);
        return node;
    }
    // Takes a receiver for the same reason as calloc_node.
    data_flow::LibraryNode& alloca_node(symbolic::Expression size,
                                        const std::string& receiver = "p") {
        auto& node = b.add_library_node<AllocaNode>(block, DebugInfo(), size);
        store(node, "_ret", receiver);
        return node;
    }
    template <class Node>
    data_flow::LibraryNode& marker_node() {
        // These kinds have no connectors, so no memlets are added.
        return b.add_library_node<Node>(block, DebugInfo());
    }
    data_flow::LibraryNode& free_node() {
        auto& node = b.add_library_node<FreeNode>(block, DebugInfo());
        // The pointer goes in and out through one connector name, so the frame reads p before the
        // call and writes it back afterwards. That takes two access nodes of p, one on each side.
        load(node, "_ptr", "p");
        store(node, "_ptr", "p");
        return node;
    }
    template <class Copy>
    data_flow::LibraryNode& copy_node(symbolic::Expression count) {
        // Serves memcpy and memmove, which share connector names and take one byte count.
        auto& node = b.add_library_node<Copy>(block, DebugInfo(), count);
        load(node, "_src", "x");
        store(node, "_dst", "y");
        return node;
    }
    data_flow::LibraryNode& memset_node(symbolic::Expression value, symbolic::Expression count) {
        // Memset reads nothing from the buffer, so _ptr is an output connector alone; value and
        // count are fields of the node, not memlets.
        auto& node = b.add_library_node<MemsetNode>(block, DebugInfo(), value, count);
        store(node, "_ptr", "y");
        return node;
    }
};

using Maker = std::function<Node&(MemoryFixture&)>;

// Each kind writes its one statement; a size or count known at run time only guards it, so
// that a negative one copies nothing and allocates nothing (a null pointer).
TEST(MemoryNodes, EachKindWritesItsOneStatement) {
    // The prefix goes in front of the heap and mem functions, so "p" turns malloc into pmalloc.
    // The expected lines for alloca and the two builtins stay without it even when one is given.
    struct Case {
        const char* kind;
        Maker make;
        Language language;
        std::string prefix;
        std::string line;
    };
    // The guard depends on whether the sign is known. A constant 0 gives a plain memcpy, N gives
    // the test 0 <= N, and a calloc of n elements of 8 bytes tests just n.
    const std::vector<Case> cases = {
        {"Malloc", [](MemoryFixture& x) -> Node& { return x.malloc_node(N()); }, Language::CPP, "",
         "_ret = (0 <= N) ? (reinterpret_cast<double *>(malloc(N))) : 0;\n"},
        {"Malloc", [](MemoryFixture& x) -> Node& { return x.malloc_node(N()); }, Language::C, "",
         "_ret = (0 <= N) ? ((double *) malloc(N)) : 0;\n"},
        {"Malloc", [](MemoryFixture& x) -> Node& { return x.malloc_node(N()); }, Language::CPP, "p",
         "_ret = (0 <= N) ? (reinterpret_cast<double *>(pmalloc(N))) : 0;\n"},
        // Calloc and Alloca cast only for a typed receiver, which C++ would refuse otherwise.
        {"Calloc", [](MemoryFixture& x) -> Node& { return x.calloc_node(n(), num(8), "fp"); },
         Language::CPP, "", "_ret = (0 <= n) ? calloc(n, 8) : 0;\n"},
        {"Calloc", [](MemoryFixture& x) -> Node& { return x.calloc_node(n(), num(8)); },
         Language::C, "p", "_ret = (0 <= n) ? ((double *) pcalloc(n, 8)) : 0;\n"},
        {"Alloca", [](MemoryFixture& x) -> Node& { return x.alloca_node(N(), "fp"); },
         Language::CPP, "p", "_ret = (0 <= N) ? alloca(N) : 0;\n"},
        {"Alloca", [](MemoryFixture& x) -> Node& { return x.alloca_node(N()); }, Language::CPP, "p",
         "_ret = (0 <= N) ? (reinterpret_cast<double *>(alloca(N))) : 0;\n"},
        {"Free", [](MemoryFixture& x) -> Node& { return x.free_node(); }, Language::CPP, "",
         "free(_ptr);\n"},
        {"Free", [](MemoryFixture& x) -> Node& { return x.free_node(); }, Language::C, "p",
         "pfree(_ptr);\n"},
        {"Memcpy", [](MemoryFixture& x) -> Node& { return x.copy_node<MemcpyNode>(num(0)); },
         Language::CPP, "", "memcpy(_dst, _src, 0);\n"},
        {"Memcpy",
         [](MemoryFixture& x) -> Node& {
             // The byte count is tested as a whole, 0 <= 8*N, and the same expression is passed to
             // the call.
             return x.copy_node<MemcpyNode>(symbolic::mul(num(8), N()));
         },
         Language::C, "p", "if (0 <= 8*N) pmemcpy(_dst, _src, 8*N);\n"},
        {"Memmove",
         [](MemoryFixture& x) -> Node& {
             return x.copy_node<MemmoveNode>(symbolic::mul(num(8), N()));
         },
         Language::CPP, "", "if (0 <= 8*N) memmove(_dst, _src, 8*N);\n"},
        {"Memmove", [](MemoryFixture& x) -> Node& { return x.copy_node<MemmoveNode>(N()); },
         Language::CPP, "p", "if (0 <= N) pmemmove(_dst, _src, N);\n"},
        {"Memset",
         [](MemoryFixture& x) -> Node& {
             // The guard covers the count; the fill value goes through untested, as the next case
             // shows with -1.
             return x.memset_node(num(0), symbolic::mul(num(4), n()));
         },
         Language::CPP, "", "if (0 <= 4*n) memset(_ptr, 0, 4*n);\n"},
        {"Memset", [](MemoryFixture& x) -> Node& { return x.memset_node(num(-1), N()); },
         Language::C, "p", "if (0 <= N) pmemset(_ptr, -1, N);\n"},
        {"Trap", [](MemoryFixture& x) -> Node& { return x.marker_node<TrapNode>(); }, Language::CPP,
         "p", "__builtin_trap();\n"},
        {"Trap", [](MemoryFixture& x) -> Node& { return x.marker_node<TrapNode>(); },
         Language::CUDA, "", "__builtin_trap();\n"},
        {"Unreachable", [](MemoryFixture& x) -> Node& { return x.marker_node<UnreachableNode>(); },
         Language::C, "p", "__builtin_unreachable();\n"},
    };
    for (const Case& c : cases) {
        // A new fixture per case, so connectors and containers are not shared between cases.
        MemoryFixture x;
        auto& node = c.make(x);
        EXPECT_EQ(node.code().value(), c.kind);
        // code_of yields the bare statement, without the braces and connector copies that
        // dispatch_of adds.
        EXPECT_EQ(x.code_of(node, c.language, c.prefix), c.line) << c.kind << " " << c.prefix;
    }
}

TEST(MemoryNodes, TheFrameAroundTheStatementLoadsAndStoresTheConnectors) {
    MemoryFixture x;
    auto& node = x.free_node();
    // The connector becomes a local, loaded from p with a cast before the statement and stored
    // back after it. The statement itself names just the local.
    EXPECT_EQ(x.dispatch_of(node), "{\n"
                                   "    double *_ptr = (reinterpret_cast<double *>(p));\n"
                                   "\n"
                                   "    free(_ptr);\n"
                                   "\n"
                                   "    p = _ptr;\n"
                                   "}\n");

    // Without a memlet the local would be undeclared: refused with the frame's wording.
    MemoryFixture y;
    // Added straight through the builder, so that no memlet is attached to _ret.
    auto& bare = y.b.add_library_node<MallocNode>(y.block, DebugInfo(), N());
    EXPECT_EQ(error_of([&] { y.code_of(bare); }),
              "Codegen: Output connector _ret of library node Malloc has no memlet");
    // Memset is refused in the same way as malloc, because its pointer is an output connector.
    auto& fill = y.b.add_library_node<MemsetNode>(y.block, DebugInfo(), num(0), N());
    EXPECT_EQ(error_of([&] { y.code_of(fill); }),
              "Codegen: Output connector _ptr of library node Memset has no memlet");
}

TEST(MemoryNodes, AnAllocationStoredIntoAnElementIsCastToTheElementType) {
    // pp[0] = malloc(N): the local _ret is a double*, not the double** of the memlet's base.
    MemoryFixture x;
    const Scalar f64(PrimitiveType::Double);
    const types::Pointer to_doubles(f64);
    // Through the pointee constructor, not the copy constructor.
    const types::Pointer to_pointers(static_cast<const types::IType&>(to_doubles));
    // The container is a double **, so storing into one element of it needs a double *.
    x.b.add_container("pp", to_pointers);
    auto& node = x.b.add_library_node<MallocNode>(x.block, DebugInfo(), N());
    auto& access = x.b.add_access(x.block, "pp");
    // The subset {0} picks pp[0]. The memlet's base type stays double **, and the local has to
    // take the type left after indexing.
    x.b.add_computational_memlet(x.block, node, "_ret", access, {num(0)}, to_pointers);
    // The cast in the statement and the declaration in the frame are checked separately, because
    // they must agree on double *.
    EXPECT_EQ(x.code_of(node),
              "_ret = (0 <= N) ? (reinterpret_cast<double *>(malloc(N))) : 0;\n");
    EXPECT_NE(x.dispatch_of(node).find("    double *_ret = "), std::string::npos);
}

// Only a size or count that is a negative constant is refused. -8*N passes although it is negative
// for a positive N, since its sign is not known before the run, and zero is allowed.
TEST(MemoryNodes, NegativeConstantSizesAndCountsAreRefusedAtValidation) {
    struct Case {
        Maker make;
        std::string message; // empty: valid
    };
    // For calloc the element count and the element size are checked apart, with a message of their
    // own. The fill value of memset may be negative.
    const std::vector<Case> cases = {
        {[](MemoryFixture& x) -> Node& { return x.malloc_node(num(-8)); },
         "MallocNode: Size must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.malloc_node(symbolic::mul(num(-8), N())); }, ""},
        {[](MemoryFixture& x) -> Node& { return x.malloc_node(num(0)); }, ""},
        {[](MemoryFixture& x) -> Node& { return x.calloc_node(num(-1), num(8)); },
         "CallocNode: Number of elements must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.calloc_node(num(4), num(-8)); },
         "CallocNode: Size must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.alloca_node(num(-16)); },
         "AllocaNode: Size must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.copy_node<MemcpyNode>(num(-1)); },
         "MemcpyNode: Count must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.copy_node<MemmoveNode>(num(-1)); },
         "MemmoveNode: Count must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.memset_node(num(0), num(-4)); },
         "MemsetNode: Count must not be negative"},
        {[](MemoryFixture& x) -> Node& { return x.memset_node(num(-1), num(4)); }, ""},
        // A count naming nothing of the function would compile into a header's macro.
        {[](MemoryFixture& x) -> Node& {
             // The number in the message stays at 3 because each case builds its node as the first
             // one in a new fixture.
             return x.calloc_node(symbolic::symbol("RAND_MAX"), num(8));
         },
         "Symbol RAND_MAX in library node 3 is not a container of the function"},
        {[](MemoryFixture& x) -> Node& { return x.malloc_node(symbolic::symbol("BUFSIZ")); },
         "Symbol BUFSIZ in library node 3 is not a container of the function"},
    };
    for (const Case& c : cases) {
        MemoryFixture x;
        c.make(x);
        // Validates the whole function rather than the node, so the symbol check and the node's
        // own checks are both reached.
        EXPECT_EQ(error_of([&] { x.f.validate(); }), c.message);
    }

    // No memlets at all is valid; two access nodes of one container are not.
    MemoryFixture bare;
    // Validation accepts the bare node, while generating code for the same node is refused, as the
    // frame test shows.
    bare.b.add_library_node<MallocNode>(bare.block, DebugInfo(), N());
    EXPECT_EQ(error_of([&] { bare.f.validate(); }), "");
    MemoryFixture twice;
    auto& node = twice.template copy_node<MemcpyNode>(N());
    // copy_node has already stored into y, so this adds a second access node of y on the output
    // side.
    twice.store(node, "_dst", "y");
    EXPECT_EQ(error_of([&] { twice.f.validate(); }),
              "Two access nodes with the same data as oedge: y");
}

TEST(MemoryNodes, SymbolsReplaceAndClone) {
    MemoryFixture x;
    const auto m = symbolic::symbol("m");
    // The makers return the base class; the cast gives access to num() and size().
    auto& calloc_node = static_cast<CallocNode&>(x.calloc_node(n(), symbolic::mul(m, n())));
    // Symbols come from both fields: n from the count, m and n from the size.
    EXPECT_EQ(names(calloc_node.symbols()), (std::set<std::string>{"m", "n"}));
    auto& fill = static_cast<MemsetNode&>(x.memset_node(m, symbolic::mul(num(4), m)));
    // m occurs in the value and in the count but is listed once, since the result is a set.
    EXPECT_EQ(names(fill.symbols()), std::set<std::string>{"m"});
    // A constant size contributes no symbols, and free has no expression at all.
    EXPECT_TRUE(x.malloc_node(num(64)).symbols().empty());
    EXPECT_TRUE(x.free_node().symbols().empty());
    EXPECT_TRUE(x.free_node().flop().is_null());

    // replace reaches every field; an absent symbol changes nothing.
    const auto k = symbolic::symbol("k");
    // q occurs nowhere in the node, so the size must still be m*n.
    calloc_node.replace(symbolic::symbol("q"), k);
    EXPECT_TRUE(symbolic::eq(calloc_node.size(), symbolic::mul(m, n())));
    // One call changes both fields: the count n becomes k and the size m*n becomes m*k.
    calloc_node.replace(n(), k);
    EXPECT_TRUE(symbolic::eq(calloc_node.num(), k));
    EXPECT_TRUE(symbolic::eq(calloc_node.size(), symbolic::mul(m, k)));
    // With m = 2 the value becomes 2, and the count 4*m folds to the constant 8.
    fill.replace(m, num(2));
    EXPECT_TRUE(symbolic::eq(fill.value(), num(2)));
    EXPECT_TRUE(symbolic::eq(fill.num(), num(8)));

    // A clone takes the kind's own implementation type, whatever the source had.
    const DebugInfo here("k.py", "k", 3, 1, 3, 9);
    auto& source = x.b.add_library_node<MallocNode>(x.block, here, N());
    // Set to something other than the default, so that an implementation type copied by clone
    // would be noticed.
    source.implementation_type() = data_flow::ImplementationType_BLAS;
    // The id and the parent come from the arguments, 77 and this block's dataflow; the debug
    // information and the size come from the source.
    const auto copy = source.clone(77, source.vertex(), x.block.dataflow());
    const auto& clone = dynamic_cast<const MallocNode&>(*copy);
    EXPECT_EQ(clone.element_id(), 77u);
    EXPECT_EQ(clone.implementation_type().value(), "");
    EXPECT_EQ(clone.debug_info().filename(), "k.py");
    EXPECT_EQ(clone.debug_info().end_column(), 9u);
    EXPECT_TRUE(symbolic::eq(clone.size(), N()));
    EXPECT_EQ(&clone.get_parent(), &x.block.dataflow());
}

TEST(MemoryNodeJson, EachKindWritesCodeAndItsFieldsOnly) {
    MemoryFixture x;
    // All nodes sit in one block and are kept as pointers, so they must stay in place while later
    // ones are added. Expressions are written as strings, constants included: 8 becomes "8".
    const std::vector<std::pair<data_flow::LibraryNode*, json>> cases = {
        {&x.malloc_node(symbolic::mul(num(8), N())), {{"code", "Malloc"}, {"size", "8*N"}}},
        {&x.alloca_node(N()), {{"code", "Alloca"}, {"size", "N"}}},
        {&x.calloc_node(n(), num(8)), {{"code", "Calloc"}, {"num", "n"}, {"size", "8"}}},
        {&x.free_node(), {{"code", "Free"}}},
        {&x.copy_node<MemcpyNode>(N()), {{"code", "Memcpy"}, {"count", "N"}}},
        {&x.copy_node<MemmoveNode>(N()), {{"code", "Memmove"}, {"count", "N"}}},
        {&x.memset_node(num(0), N()), {{"code", "Memset"}, {"value", "0"}, {"num", "N"}}},
        {&x.b.add_library_node<TrapNode>(x.block, DebugInfo()), {{"code", "Trap"}}},
        {&x.b.add_library_node<UnreachableNode>(x.block, DebugInfo()), {{"code", "Unreachable"}}},
    };
    for (const auto& [node, expected] : cases) {
        // Whole objects are compared, so an extra member fails as well as a missing one. Element
        // ids and debug information are not among these members.
        EXPECT_EQ(x.json_of(*node), expected) << node->code().value();
    }
}

// A reader compares the code exactly, including case, before it takes any field.
TEST(MemoryNodeJson, ReadersRefuseAnotherKindAndMalformedMembers) {
    struct Case {
        const char* reader;
        json members;
        std::string message;
    };
    // Memcpy and Memmove carry the same members, so the code alone tells them apart. The Calloc
    // object given to the Malloc reader even has the size that reader wants, and is still refused.
    const std::vector<Case> cases = {
        {"Malloc", {{"code", "Calloc"}, {"size", "8"}, {"num", "1"}}, "Invalid library node code"},
        {"Malloc", {{"code", "malloc"}, {"size", "8"}}, "Invalid library node code"},
        {"Memmove", {{"code", "Memcpy"}, {"count", "8"}}, "Invalid library node code"},
        {"Memcpy", {{"code", "Memmove"}, {"count", "8"}}, "Invalid library node code"},
        {"Trap", {{"code", "Unreachable"}}, "Invalid library node code"},
        {"Unreachable", {{"code", "Trap"}}, "Invalid library node code"},
        {"Free", {{"code", "Malloc"}, {"size", "8"}}, "Invalid library node code"},
        {"Malloc", {{"code", "Malloc"}}, "[json.exception.out_of_range.403] key 'size' not found"},
        {"Malloc",
         {{"code", "Malloc"}, {"size", 8}},
         "[json.exception.type_error.302] type must be string, but is number"},
        {"Memset",
         {{"code", "Memset"}, {"num", "8"}},
         "[json.exception.out_of_range.403] key 'value' not found"},
        {"Calloc",
         {{"code", "Calloc"}, {"size", "8"}},
         "[json.exception.out_of_range.403] key 'num' not found"},
        {"Alloca", {{"size", "8"}}, "[json.exception.out_of_range.403] key 'code' not found"},
        {"Memcpy", {{"code", "Memcpy"}, {"count", "8*("}}, ""}, // the parser's own message
    };
    for (const Case& c : cases) {
        MemoryFixture x;
        // node_object adds the members common to all nodes, so the failure comes from the members
        // of the case.
        const std::string message = error_of([&] { x.read(c.reader, node_object(c.members)); });
        // An empty message means here that some error is expected but its text is left open,
        // unlike the validation table, where it means success.
        if (c.message.empty()) {
            EXPECT_FALSE(message.empty()) << c.reader;
        } else {
            EXPECT_EQ(message, c.message) << c.reader << " " << c.members.dump();
        }
        // A refused read must not leave a half-built node in the block.
        EXPECT_EQ(test_support::node_count(x.block.dataflow()), 0u) << c.reader;
    }

    // Without "debug_info" the object is refused, not read.
    MemoryFixture x;
    json object = node_object({{"code", "Trap"}});
    // node_object puts the member in, so it is taken out again to get an object that lacks just
    // this one.
    object.erase("debug_info");
    EXPECT_EQ(error_of([&] { x.read("Trap", object); }),
              "[json.exception.out_of_range.403] key 'debug_info' not found");
}

TEST(MemoryNodeJson, ReadersKeepDebugInformationAndExpressionKinds) {
    MemoryFixture x;
    const DebugInfo here("kernel.py", "kernel", 4, 2, 4, 30);
    // A structure size and a special function come back as themselves, not as plain calls.
    static const types::Structure point("Point");
    // The size mixes a plain symbol with a type size, so the special function sits inside a
    // product and must come back from the text of that product.
    const auto size = symbolic::mul(N(), symbolic::size_of_type(point));
    const auto count = symbolic::zext_i64(n());
    auto& written = x.b.add_library_node<MallocNode>(x.block, here, size);
    auto& fill =
        x.b.add_library_node<MemsetNode>(x.block, here, num(0), symbolic::mul(num(4), count));

    // The fields come from json_of, while the position is passed to node_object separately; the
    // reader has to join them in one node.
    auto& read = dynamic_cast<MallocNode&>(x.read("Malloc", node_object(x.json_of(written), here)));
    EXPECT_TRUE(symbolic::eq(read.size(), size));
    // Looks for the class of the function itself, because the reread size must still know which
    // type it measures, here the structure named Point.
    const auto* size_node = find_node<symbolic::SizeOfTypeFunction>(read.size());
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(size_node, nullptr);
    EXPECT_EQ(dynamic_cast<const types::Structure&>(size_node->get_type()).name(), "Point");
    EXPECT_EQ(read.debug_info().filename(), "kernel.py");
    EXPECT_EQ(read.debug_info().function(), "kernel");
    EXPECT_EQ(read.debug_info().start_column(), 2u);
    EXPECT_EQ(read.debug_info().end_column(), 30u);
    // Read without a position, since this node is about the expression: zext_i64(n) inside
    // 4*zext_i64(n) must return as its own class.
    auto& filled = dynamic_cast<MemsetNode&>(x.read("Memset", node_object(x.json_of(fill))));
    EXPECT_TRUE(symbolic::eq(filled.num(), symbolic::mul(num(4), count)));
    EXPECT_NE(find_node<symbolic::ZExtI64Function>(filled.num()), nullptr);
    EXPECT_TRUE(symbolic::eq(filled.value(), num(0)));
}

} // namespace
} // namespace velk::stdlib
