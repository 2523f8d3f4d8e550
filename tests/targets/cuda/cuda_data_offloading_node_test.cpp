/*
 * Tests the offloading node itself: its connectors, its comparison with other nodes, symbol
 * replacement, cloning, validation, and its trip through JSON. The fixture adds each node to a
 * block of its own in one function, so a node's place among the root's children follows the order
 * in which it was made, and the JSON tests index by that order. Direction and lifecycle together
 * decide what a node does, while size, device and offset are symbolic expressions. A null size is
 * allowed as long as the node neither copies nor allocates.
 */
#include "targets/cuda/cuda_data_offloading_node.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/block.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_serializer_registry.h"
#include "support/expect_error.h"
#include "targets/cuda/register_cuda_plugin.h"
#include "targets/cuda/wired_offloading_node.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::cuda {
namespace {

namespace scf = structured_control_flow;
using nlohmann::json;
using offloading::BufferLifecycle;
using offloading::DataTransferDirection;
using test_support::error_of;
using test_support::expect_invalid;

constexpr auto D2H = DataTransferDirection::D2H;
constexpr auto NONE = DataTransferDirection::NONE;
constexpr auto H2D = DataTransferDirection::H2D;
constexpr auto FREE = BufferLifecycle::FREE;
constexpr auto NO_CHANGE = BufferLifecycle::NO_CHANGE;
constexpr auto ALLOC = BufferLifecycle::ALLOC;

symbolic::Expression ex(const char* text) {
    return symbolic::parse(text);
}

// void f(double* A, int64 N, int64 d) with the device copy __tovan_cuda_A.
struct OffloadingFixture : ::testing::Test {
    builder::StructuredVELKBuilder builder{"f", FunctionType_CPU};
    // Refers to the builder's subject, so it must be declared after builder.
    StructuredVELK& function = builder.subject();

    OffloadingFixture() {
        const types::Pointer pointer{types::Scalar(types::PrimitiveType::Double)};
        builder.add_container("A", pointer, true);
        builder.add_container("N", types::Scalar(types::PrimitiveType::Int64), true);
        builder.add_container("d", types::Scalar(types::PrimitiveType::Int64), true);
        builder.add_container("__tovan_cuda_A", pointer);
    }

    // A block holding the node, wired to A and its device copy as its connectors say.
    CUDADataOffloadingNode& node(DataTransferDirection direction, BufferLifecycle lifecycle,
                                 symbolic::Expression size = ex("N*8"),
                                 symbolic::Expression device = symbolic::zero(),
                                 symbolic::Expression offset = symbolic::zero()) {
        // The null argument is where the block could be returned; these tests reach blocks through
        // the function's root instead.
        return test_support::add_wired_offloading_node(builder, direction, lifecycle, size,
                                                       device, nullptr, offset);
    }
};

// Puts a space after each input and before each output, so an empty side leaves no stray space:
// "_src -> _dst", "-> _ret" for a plain allocation, and "->" for a node that does nothing.
std::string connectors(const data_flow::CodeNode& node) {
    std::string text;
    for (const auto& input : node.inputs()) text += input + " ";
    text += "->";
    for (const auto& output : node.outputs()) text += " " + output;
    return text;
}

TEST_F(OffloadingFixture, ConnectorsTextAndQuestionsFollowTheWork) {
    struct Case {
        DataTransferDirection direction;
        BufferLifecycle lifecycle;
        const char* connectors;
        const char* text;
    };
    // A plain free has _ptr as input and as output, so the container is both read and written by
    // it. A copy has the same connectors whether or not it also allocates or frees.
    const Case cases[] = {
        {H2D, ALLOC, "_src -> _dst", "CUDAOffloading H2D ALLOC"},
        {D2H, FREE, "_src -> _dst", "CUDAOffloading D2H FREE"},
        {D2H, NO_CHANGE, "_src -> _dst", "CUDAOffloading D2H NO_CHANGE"},
        {NONE, ALLOC, "-> _ret", "CUDAOffloading NONE ALLOC"},
        {NONE, FREE, "_ptr -> _ptr", "CUDAOffloading NONE FREE"},
        {NONE, NO_CHANGE, "->", "CUDAOffloading NONE NO_CHANGE"},
    };
    for (const Case& c : cases) {
        auto& made = node(c.direction, c.lifecycle);
        EXPECT_EQ(connectors(made), c.connectors) << c.text;
        EXPECT_EQ(made.toStr(), c.text);
        // Only the direction counts for has_transfer: a plain allocation or free touches the
        // device but moves no data.
        EXPECT_EQ(made.has_transfer(), c.direction != NONE) << c.text;
        EXPECT_TRUE(made.side_effect());
        EXPECT_TRUE(made.blocking());
        EXPECT_EQ(made.implementation_type().value(), "");
        EXPECT_TRUE(symbolic::eq(made.flop(), symbolic::zero()));
        EXPECT_TRUE(symbolic::eq(made.alloc_size(), ex("N*8")));
    }
    // Run once at the end, since the nodes of all rows are by then in this one function.
    EXPECT_NO_THROW(function.validate());
}

TEST_F(OffloadingFixture, RedundantAndEqual) {
    struct Case {
        // The rows hold references to nodes owned by the function, so a node must stay where it is
        // while later rows add more blocks.
        const char* name;
        CUDADataOffloadingNode& a;
        CUDADataOffloadingNode& b;
        bool redundant;
        bool equal;
    };
    // Two nodes are redundant when one undoes the other: opposite directions, lifecycles that
    // cancel, and the same device, size and offset. They are equal when all of these agree. NONE
    // with NO_CHANGE is its own opposite, so two such nodes are both. Null sizes match each other,
    // but a null size does not match a given one.
    const Case cases[] = {
        {"copy in with allocation, copy out with free", node(H2D, ALLOC), node(D2H, FREE), true,
         false},
        {"opposite copies", node(H2D, NO_CHANGE), node(D2H, NO_CHANGE), true, false},
        {"lifecycles that do not cancel", node(H2D, ALLOC), node(D2H, NO_CHANGE), false, false},
        {"the same work", node(H2D, ALLOC), node(H2D, ALLOC), false, true},
        {"other devices", node(H2D, ALLOC, ex("N*8"), symbolic::one()), node(H2D, ALLOC), false,
         false},
        {"other devices, opposite", node(H2D, ALLOC, ex("N*8"), symbolic::one()), node(D2H, FREE),
         false, false},
        {"other offsets", node(H2D, ALLOC, ex("N*8"), ex("0"), ex("8")), node(H2D, ALLOC),
         false, false},
        {"other offsets, opposite", node(H2D, ALLOC, ex("N*8"), ex("0"), ex("8")),
         node(D2H, FREE), false, false},
        {"the same offsets, opposite", node(H2D, ALLOC, ex("N*8"), ex("0"), ex("8")),
         node(D2H, FREE, ex("N*8"), ex("0"), ex("8")), true, false},
        {"no sizes", node(NONE, NO_CHANGE, {}), node(NONE, NO_CHANGE, {}), true, true},
        {"one size missing", node(NONE, NO_CHANGE, {}), node(NONE, NO_CHANGE), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.redundant_with(c.b), c.redundant) << c.name;
        EXPECT_EQ(c.a.equal_with(c.b), c.equal) << c.name;
    }
}

TEST_F(OffloadingFixture, SymbolsReplaceCloneAndRemoveFree) {
    // Each name occurs in a different expression: N in the size, d in the device and M in the
    // offset. A symbol missed by symbols() or replace() therefore points to the expression that
    // was left out.
    auto& made = node(D2H, FREE, ex("N*8"), ex("d"), ex("M*8"));
    std::set<std::string> names;
    for (const auto& symbol : made.symbols()) names.insert(symbol->get_name());
    EXPECT_EQ(names, (std::set<std::string>{"M", "N", "d"}));
    made.replace(ex("N"), ex("K"));
    made.replace(ex("d"), ex("1"));
    made.replace(ex("M"), ex("2"));
    EXPECT_TRUE(symbolic::eq(made.size(), ex("K*8")));
    EXPECT_TRUE(symbolic::eq(made.device_id(), symbolic::one()));
    // The offset M*8 with M replaced by 2 gives 16.
    EXPECT_TRUE(symbolic::eq(made.offset(), ex("16")));
    // A null size must be skipped and not walked; the device and offset are 0 by default and add
    // no names.
    EXPECT_TRUE(node(NONE, ALLOC, {}).symbols().empty());

    // The clone takes the id, vertex and parent it is given, and everything that equal_with
    // compares from the original. The replaced values are in force by now, so the clone has to
    // carry those.
    const auto copy = made.clone(99, made.vertex(), made.get_parent());
    const auto& cloned = dynamic_cast<const CUDADataOffloadingNode&>(*copy);
    EXPECT_EQ(cloned.element_id(), 99u);
    EXPECT_TRUE(cloned.equal_with(made));
    EXPECT_EQ(connectors(cloned), "_src -> _dst");

    // Taking the free out of a copy-out leaves a plain copy. On a node that does not free, the
    // call changes nothing.
    made.remove_free();
    EXPECT_EQ(made.buffer_lifecycle(), NO_CHANGE);
    auto& allocating = node(H2D, ALLOC);
    allocating.remove_free();
    EXPECT_EQ(allocating.buffer_lifecycle(), ALLOC);
    auto& freeing = node(NONE, FREE);
    // A plain free would have no work left, so the call throws, and the lifecycle must still be
    // FREE afterwards.
    expect_invalid(
        [&] { freeing.remove_free(); },
        "DataOffloadingNode: Tried removing free but no data transfer direction present");
    EXPECT_EQ(freeing.buffer_lifecycle(), FREE);
}

TEST_F(OffloadingFixture, ValidationRefusesWhatCannotRun) {
    struct Case {
        CUDADataOffloadingNode& node;
        const char* error;
    };
    // An empty error means that validation passes. The offset is refused when it is provably
    // negative or beyond the size: 24 against 16, or 8*N + 24 against 8*N + 16, where the
    // difference is 8 whatever N is. An offset equal to the size passes and copies 0 bytes. For
    // 8*M against 8*N nothing can be proved, so that passes too.
    const Case cases[] = {
        {node(H2D, FREE), "CUDADataOffloadingNode: Combination copy-in and free is not allowed"},
        {node(D2H, ALLOC), "CUDADataOffloadingNode: Combination copy-out and alloc is not allowed"},
        {node(H2D, NO_CHANGE, {}),
         "DataOffloadingNode: A node that allocates or copies needs a size"},
        {node(NONE, ALLOC, {}), "DataOffloadingNode: A node that allocates or copies needs a size"},
        {node(NONE, FREE, {}), ""},
        {node(NONE, NO_CHANGE, {}), ""},
        {node(D2H, FREE), ""},
        {node(H2D, ALLOC, ex("N*8"), ex("0"), ex("-8")),
         "DataOffloadingNode: The offset of a copy lies outside its size"},
        {node(D2H, FREE, ex("16"), ex("0"), ex("24")),
         "DataOffloadingNode: The offset of a copy lies outside its size"},
        {node(D2H, FREE, ex("8*N + 16"), ex("0"), ex("8*N + 24")),
         "DataOffloadingNode: The offset of a copy lies outside its size"},
        {node(D2H, FREE, ex("16"), ex("0"), ex("16")), ""},
        {node(D2H, FREE, ex("8*N"), ex("0"), ex("8*M")), ""},
    };
    for (const Case& c : cases) {
        // Validates the node alone and not the whole function, which by now holds the refused
        // nodes of the other rows as well.
        EXPECT_EQ(error_of([&] { c.node.validate(function); }), c.error) << c.node.toStr();
    }
}

// Every kind of node, with and without a size or an offset, survives writing and reading; an
// offset of 0 is written as documents without one read.
TEST_F(OffloadingFixture, JSONRoundTrip) {
    // The four nodes become children 0 to 3 of the root, and the indices below rely on this order.
    node(H2D, ALLOC);
    node(D2H, FREE, ex("N*M*8"), ex("d"), ex("M*8"));
    node(NONE, FREE, {});
    node(NONE, NO_CHANGE, {});
    serializer::JSONSerializer serializer;
    json document = serializer.serialize(function, nullptr, nullptr);
    const json& second = document["root"]["children"][1]["dataflow"]["nodes"];
    const json* written = nullptr;
    for (const json& object : second) {
        // The block's node list also holds access nodes, so the lookup falls back to an empty
        // string where an object has no code.
        if (object.value("code", "") == "CUDAOffloading") written = &object;
    }
    // Stops the test here, since the checks below follow the pointer.
    ASSERT_NE(written, nullptr);
    // Direction and lifecycle are written as signed numbers, -1 for D2H and -1 for FREE, while the
    // expressions are written as their printed text.
    EXPECT_EQ(written->at("transfer_direction"), -1);
    EXPECT_EQ(written->at("buffer_lifecycle"), -1);
    EXPECT_EQ(written->at("device_id"), "d");
    EXPECT_EQ(written->at("offset"), "8*M");
    // For a null size the key is left out altogether, which is how the reader can tell it from a
    // size of 0.
    EXPECT_EQ(document["root"]["children"][2]["dataflow"]["nodes"].dump().find("\"size\""),
              std::string::npos);
    EXPECT_EQ(document["root"]["children"][0]["dataflow"]["nodes"].dump().find("\"offset\""),
              std::string::npos);

    const auto read = serializer.deserialize(document);
    // Turns each node into one line of text, so that two functions can be compared whole. The
    // element id is part of it, so reading and cloning must keep ids too, and "-" stands for a
    // null size.
    const auto described = [](const StructuredVELK& f) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < f.root().size(); ++i) {
            // The cast to a reference throws if a child of the root is anything but a block, so a
            // changed structure fails the test instead of being passed over.
            const auto& block = dynamic_cast<const scf::Block&>(f.root().at(i).first);
            for (const auto* library_node : block.dataflow().library_nodes()) {
                const auto& node = dynamic_cast<const CUDADataOffloadingNode&>(*library_node);
                texts.push_back(node.toStr() + " " + connectors(node) + " " +
                                (node.size().is_null() ? "-" : symcore::str(*node.size())) + " " +
                                symcore::str(*node.offset()) + " " +
                                symcore::str(*node.device_id()) + " " +
                                std::to_string(node.element_id()));
            }
        }
        return texts;
    };
    EXPECT_EQ(described(*read), described(function));
    EXPECT_EQ(described(*function.clone()), described(function));
}

// The default rows know the kind without start-up; registering again changes nothing.
TEST(CUDAOffloadingRegistrationTest, SerializerIsADefaultRow) {
    auto& registry = serializer::LibraryNodeSerializerRegistry::instance();
    // Looked up before this test registers anything itself, and asserted, since the row has to be
    // there for the count below to mean anything.
    ASSERT_TRUE(registry.get_library_node_serializer("CUDAOffloading"));
    const std::size_t size = registry.size();
    register_cuda_plugin();
    register_cuda_plugin();
    EXPECT_EQ(registry.size(), size);
}

// A refused description adds nothing: reading fails as a whole.
TEST_F(OffloadingFixture, ReadingRefusesBadValues) {
    node(H2D, ALLOC);
    serializer::JSONSerializer serializer;
    const json document = serializer.serialize(function, nullptr, nullptr);
    // Each call changes one key in a fresh copy of the document, so cases do not affect each
    // other, and returns the error text of reading it, empty on success. A discarded JSON value
    // marks the key for removal, because null is itself a value under test.
    const auto with = [&](const char* key, const json& value) {
        json changed = document;
        for (json& object : changed["root"]["children"][0]["dataflow"]["nodes"]) {
            if (object.value("code", "") != "CUDAOffloading") continue;
            if (value.is_discarded()) {
                object.erase(key);
            } else {
                object[key] = value;
            }
        }
        return error_of([&] { (void)serializer::JSONSerializer().deserialize(changed); });
    };
    EXPECT_EQ(with("transfer_direction", 2), "Invalid transfer direction: 2");
    EXPECT_EQ(with("buffer_lifecycle", -2), "Invalid buffer lifecycle: -2");
    // Far beyond the range of an int, so the number has to be checked before it is narrowed; the
    // message shows it as it was read.
    EXPECT_EQ(with("buffer_lifecycle", 1e30), "Invalid buffer lifecycle: 1e+30");
    EXPECT_EQ(with("transfer_direction", 0.5), "");  // truncated to 0
    EXPECT_EQ(with("transfer_direction", true), "");
    // The device has no default: a document without the key is refused, with an error that names
    // it.
    EXPECT_NE(with("device_id", json(json::value_t::discarded)).find("device_id"),
              std::string::npos);
    // Sizes and offsets must be strings, to be parsed as expressions; a bare number is refused
    // even though "8" would be a valid one.
    EXPECT_NE(with("size", 8).find("type must be string"), std::string::npos);
    EXPECT_NE(with("offset", 8).find("type must be string"), std::string::npos);
    EXPECT_EQ(with("offset", nullptr), "");  // read as 0
    // The reverse holds for the direction: a number inside a string is not converted.
    EXPECT_NE(with("transfer_direction", "1").find("type must be number"), std::string::npos);
}

}  // namespace
}  // namespace velk::cuda
