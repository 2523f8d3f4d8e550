/*
 * Checks how library-node serializers are registered and looked up by code: a code keeps its first
 * factory, separate factory calls yield separate objects, and an unregistered code stops both
 * writing and reading with that code in the message. The registry is one instance per process, so
 * entries outlive a test; sizes are therefore compared with an earlier count instead of a fixed
 * number.
 */
#include "serializer/library_node_serializer_registry.h"

#include <gtest/gtest.h>

#include "serializer/serializer_fixture.h"

namespace velk::serializer {
namespace {

using test_support::ScaleNode;
using test_support::ScaleNodeSerializer;

// Distinguishable from ScaleNodeSerializer.
class OtherSerializer : public ScaleNodeSerializer {};

TEST(LibraryNodeSerializerRegistryTest, FirstRegistrationStaysAndLookupsAreExact) {
    auto& registry = LibraryNodeSerializerRegistry::instance();
    EXPECT_EQ(&registry, &LibraryNodeSerializerRegistry::instance());
    test_support::register_scale_node();
    const std::size_t size = registry.size();

    registry.register_library_node_serializer(ScaleNode::code_text,
                                              [] { return std::make_unique<OtherSerializer>(); });
    EXPECT_EQ(registry.size(), size);
    auto factory = registry.get_library_node_serializer(ScaleNode::code_text);
    ASSERT_TRUE(factory);
    auto first = factory();
    auto second = factory();
    // OtherSerializer inherits everything from ScaleNodeSerializer, so behaviour can't tell them
    // apart; typeid on a reference to a polymorphic object gives the dynamic type and can.
    const auto& made = *first;
    EXPECT_EQ(typeid(made), typeid(ScaleNodeSerializer));
    EXPECT_NE(first.get(), second.get());

    for (const char* unknown : {"", "test::scale", "TEST::SCALE", "nothing"}) {
        EXPECT_FALSE(registry.get_library_node_serializer(unknown)) << unknown;
    }

    // The size was counted before these calls, so the check fails if either of them adds an entry.
    register_default_serializers();
    register_default_serializers();
    EXPECT_EQ(registry.size(), size);
}

TEST(LibraryNodeSerializerRegistryTest, UnregisteredCodesFailOnWritingAndReading) {
    test_support::register_scale_node();
    builder::StructuredVELKBuilder builder("f", FunctionType_CPU);
    auto& block = builder.add_block(builder.subject().root());
    auto& node = builder.add_library_node<ScaleNode>(block, DebugInfo(), symbolic::one());
    json document = test_support::write(builder.subject());
    document["root"]["children"][0]["dataflow"]["nodes"][0]["code"] = "test::Missing";
    try {
        test_support::read(document);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown library node code: test::Missing");
    }

    // With the registered node gone, the unregistered one is the sole library node that writing
    // meets.
    builder.remove_node(block, node);
    builder.add_library_node<ScaleNode>(block, DebugInfo(), symbolic::one(),
                                        std::string("test::Unregistered"));
    try {
        test_support::write(builder.subject());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown library node code: test::Unregistered");
    }
}

} // namespace
} // namespace velk::serializer
