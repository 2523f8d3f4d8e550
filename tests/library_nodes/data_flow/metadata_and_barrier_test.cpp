/*
 * Covers two nodes with little behaviour of their own. A metadata node carries a map of strings
 * through validation, JSON and cloning but is refused when code is generated; a barrier node has
 * no connectors and becomes a single CUDA statement. For both, the tests write a node to JSON,
 * read it back through the reader for its code, and check what the reader keeps and what it
 * resets.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "library_nodes/data_flow/barrier_local_node.h"
#include "library_nodes/data_flow/metadata_node.h"
#include "library_nodes/library_node_fixture.h"
#include "support/expect_error.h"

namespace velk::data_flow {
namespace {

using serializer::json;
using test_support::error_of;
using test_support::Language;
using test_support::LibraryNodeFixture;
using test_support::node_count;
using test_support::node_object;
using Strings = std::vector<std::string>;

TEST(MetadataNodes, SurviveJsonButNotCodeGeneration) {
    LibraryNodeFixture x;
    auto& node = static_cast<MetadataNode&>(x.b.add_library_node<MetadataNode>(
        x.block, DebugInfo(), Strings{"_out"}, Strings{"_in"},
        std::unordered_map<std::string, std::string>{{"origin", "numpy.sum"}, {"axis", "0"}}));
    // Both connectors are wired before validate runs. It accepts the node, so the refusal further
    // down comes from the dispatcher alone.
    x.load(node, "_in", "b");
    x.store(node, "_out", "r");
    EXPECT_FALSE(node.side_effect());
    EXPECT_TRUE(node.symbols().empty());
    EXPECT_EQ(node.toStr(), "Metadata");
    EXPECT_EQ(error_of([&] { x.f.validate(); }), "");

    for (Language language : {Language::C, Language::CPP, Language::CUDA}) {
        EXPECT_EQ(error_of([&] { x.dispatch_of(node, language); }),
                  "MetadataNode is not supported");
    }

    const json members = x.json_of(node);
    EXPECT_EQ(members, (json{{"code", "Metadata"},
                             {"outputs", {"_out"}},
                             {"inputs", {"_in"}},
                             {"side_effect", false},
                             {"metadata", {{"axis", "0"}, {"origin", "numpy.sum"}}}}));

    // A stored side effect is not read back: a metadata node has none.
    json flagged = members;
    flagged["side_effect"] = true;
    auto& read = dynamic_cast<MetadataNode&>(x.read("Metadata", node_object(flagged)));
    EXPECT_FALSE(read.side_effect());
    EXPECT_EQ(read.metadata(), node.metadata());
    EXPECT_EQ(read.outputs(), Strings{"_out"});

    const auto clone = node.clone(50, node.vertex(), x.block.dataflow());
    EXPECT_EQ(dynamic_cast<const MetadataNode&>(*clone).metadata(), node.metadata());
    EXPECT_EQ(dynamic_cast<const MetadataNode&>(*clone).inputs(), Strings{"_in"});

    auto& empty = x.b.add_library_node<MetadataNode>(
        x.block, DebugInfo(), Strings{}, Strings{}, std::unordered_map<std::string, std::string>{});
    // Empty connectors and an empty map are written as [] and {}. A json value left unset would be
    // null instead, and the reader is strict about JSON kinds, as the rows in ReaderRefusals show.
    const json empty_members = x.json_of(empty);
    EXPECT_EQ(empty_members.at("outputs"), json::array());
    EXPECT_EQ(empty_members.at("metadata"), json::object());
    auto& empty_read = dynamic_cast<MetadataNode&>(x.read("Metadata", node_object(empty_members)));
    EXPECT_TRUE(empty_read.metadata().empty());
    EXPECT_TRUE(empty_read.inputs().empty());
}

TEST(MetadataNodes, ReaderRefusals) {
    const json members = {{"code", "Metadata"},
                          {"outputs", json::array()},
                          {"inputs", json::array()},
                          {"metadata", json::object()}};
    // Each row changes one member of a document that is otherwise complete, so the message belongs
    // to that member.
    auto with = [&](const char* key, json value) {
        json changed = members;
        changed[key] = std::move(value);
        return changed;
    };
    struct Case {
        json members;
        std::string message;
    };
    // The code is compared with regard to case, so metadata does not match Metadata. The map takes
    // string values only: k with the number 1 is refused, not converted. An array in place of the
    // map is refused too, even an empty one.
    const std::vector<Case> cases = {
        {with("code", "metadata"), "Invalid library node code"},
        {with("inputs", {"_in", "a b"}), "Connector a b is not a plain identifier"},
        {with("outputs", {"return"}), "Connector return is a C or C++ keyword"},
        {with("metadata", {{"k", 1}}),
         "[json.exception.type_error.302] type must be string, but is number"},
        {with("metadata", json::array()),
         "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is "
         "array"},
    };
    for (const Case& c : cases) {
        // A new graph per row, so that a count of 0 proves the refused read added nothing.
        LibraryNodeFixture x;
        EXPECT_EQ(error_of([&] { x.read("Metadata", node_object(c.members)); }), c.message)
            << c.members.dump();
        EXPECT_EQ(node_count(x.block.dataflow()), 0u);
    }
    LibraryNodeFixture x;
    // error_of gives just the text, while this catch also pins the type to std::runtime_error.
    // ADD_FAILURE covers the case that nothing is thrown, and an exception of another type would
    // leave the try and fail the test.
    try {
        x.read("Metadata", node_object(with("code", "Call")));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid library node code");
    }
}

TEST(BarrierLocalNodes, OnlyTheCudaExtensionEmitsTheBarrier) {
    LibraryNodeFixture x;
    auto& node = x.b.add_library_node<BarrierLocalNode>(x.block, DebugInfo());
    EXPECT_TRUE(node.side_effect());
    EXPECT_TRUE(node.inputs().empty() && node.outputs().empty());
    // The same string selects the reader and is the value that the reader expects in the code
    // member.
    EXPECT_EQ(node.code().value(), "barrier_local");

    // The barrier alone: no braces, no connector locals.
    EXPECT_EQ(x.dispatch_of(node, Language::CUDA), "__syncthreads();\n");
    // There are two kinds of refusal: C and C++ are named in the message, which points to CUDA,
    // while Language::Other gets a general one.
    EXPECT_EQ(error_of([&] { x.dispatch_of(node, Language::CPP); }),
              "ThreadBarrierDispatcher is not supported for C++ language extension. Use CUDA "
              "language extension instead.");
    EXPECT_EQ(error_of([&] { x.dispatch_of(node, Language::C); }),
              "ThreadBarrierDispatcher is not supported for C language extension. Use CUDA "
              "language extension instead.");
    EXPECT_EQ(error_of([&] { x.dispatch_of(node, Language::Other); }),
              "Unsupported language extension for ThreadBarrierDispatcher");
}

TEST(BarrierLocalNodes, JsonHoldsOnlyTheCode) {
    LibraryNodeFixture x;
    auto& node = x.b.add_library_node<BarrierLocalNode>(x.block, DebugInfo("k.py", 1, 1, 1, 5));
    EXPECT_EQ(x.json_of(node), (json{{"code", "barrier_local"}}));
    // The stored position is not read back.
    auto& read =
        x.read("barrier_local", node_object(x.json_of(node), DebugInfo("k.py", "k", 3, 1, 3, 9)));
    EXPECT_FALSE(read.debug_info().has());
    // typeid looks at the object behind the base reference, so this checks the class that the
    // reader made.
    EXPECT_EQ(typeid(read), typeid(BarrierLocalNode));

    EXPECT_EQ(error_of([&] {
                  x.read("barrier_local", node_object({{"code", "BARRIER_LOCAL"}}));
              }),
              "Invalid library node code");
}

} // namespace
} // namespace velk::data_flow
