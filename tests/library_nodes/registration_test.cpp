/*
 * Takes a function that holds one library node of each built-in kind and checks that the kinds
 * survive serialization and cloning, and that their codes lead to the right emitter and converter
 * classes. Both tests start from a new AllKinds fixture, whose kinds map ties element ids to node
 * classes. The first writes, reads, clones and writes again, then compares the JSON. The second
 * registers the default dispatchers before it looks anything up, and walks the fixture's blocks
 * against a table of expected classes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "library_nodes/data_flow/barrier_local_node_dispatcher.h"
#include "library_nodes/data_flow/barrier_local_node_serializer.h"
#include "library_nodes/data_flow/call_node_dispatcher.h"
#include "library_nodes/data_flow/call_node_serializer.h"
#include "library_nodes/data_flow/invoke_node_dispatcher.h"
#include "library_nodes/data_flow/invoke_node_serializer.h"
#include "library_nodes/data_flow/metadata_dispatcher.h"
#include "library_nodes/data_flow/metadata_node_serializer.h"
#include "library_nodes/all_kinds_fixture.h"
#include "library_nodes/library_node_fixture.h"
#include "library_nodes/stdlib/alloca_node_dispatcher.h"
#include "library_nodes/stdlib/alloca_node_serializer.h"
#include "library_nodes/stdlib/calloc_node_dispatcher.h"
#include "library_nodes/stdlib/calloc_node_serializer.h"
#include "library_nodes/stdlib/free_node_dispatcher.h"
#include "library_nodes/stdlib/free_node_serializer.h"
#include "library_nodes/stdlib/malloc_node_dispatcher.h"
#include "library_nodes/stdlib/malloc_node_serializer.h"
#include "library_nodes/stdlib/memcpy_node_dispatcher.h"
#include "library_nodes/stdlib/memcpy_node_serializer.h"
#include "library_nodes/stdlib/memmove_node_dispatcher.h"
#include "library_nodes/stdlib/memmove_node_serializer.h"
#include "library_nodes/stdlib/memset_node_dispatcher.h"
#include "library_nodes/stdlib/memset_node_serializer.h"
#include "library_nodes/stdlib/trap_node_dispatcher.h"
#include "library_nodes/stdlib/trap_node_serializer.h"
#include "library_nodes/stdlib/unreachable_node_dispatcher.h"
#include "library_nodes/stdlib/unreachable_node_serializer.h"
#include "support/expect_error.h"

namespace velk {
namespace {

using serializer::json;
using test_support::AllKinds;
using Strings = std::vector<std::string>;

// A new serializer per call keeps state of one document out of the next.
json write(const StructuredVELK& function) {
    serializer::JSONSerializer writer;
    return writer.serialize(function, nullptr, nullptr);
}

// Nodes are matched by element id, so reading and cloning must preserve the ids. An unknown id
// throws from at(), and the final count catches nodes that went missing.
void expect_same_kinds(const StructuredVELK& function, const AllKinds& original) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < function.root().size(); ++i) {
        // The cast to a reference throws if a child of the root is anything but a block.
        const auto& block =
            dynamic_cast<const structured_control_flow::Block&>(function.root().at(i).first);
        for (const data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
            // Dereferencing inside typeid yields the dynamic class of the node, not LibraryNode.
            EXPECT_EQ(std::type_index(typeid(*node)), original.kinds.at(node->element_id()));
            ++seen;
        }
    }
    EXPECT_EQ(seen, original.kinds.size());
}

TEST(BuiltInKinds, AFunctionHoldingEveryKindSurvivesWriteReadAndClone) {
    AllKinds x;
    // The same 13 kinds make up the table in the next test; a new kind has to be added there as
    // well.
    ASSERT_EQ(x.kinds.size(), 13u);
    x.f.validate();
    const json written = write(x.f);

    // The reader works on a copy, so written is still the first output when it is compared below.
    json document = written;
    serializer::JSONSerializer reader;
    const auto read = reader.deserialize(document);
    const auto clone = x.f.clone();
    expect_same_kinds(*read, x);
    expect_same_kinds(*clone, x);
    read->validate();
    // The counter is part of the round trip, not only the ids already given out.
    EXPECT_EQ(read->element_counter(), x.f.element_counter());

    // Every element comes back as written, the stored implementation type included; only the
    // barrier's position is not kept.
    json again = write(*read);
    // Compared before anything is erased, so the clone and the function read back must agree in
    // full, the barrier's missing position included.
    EXPECT_EQ(write(*clone), again);
    json expected = written;
    // Pointers let the loop edit both documents in place; the loop variable hides the outer
    // document of the same name.
    for (json* document : {&expected, &again}) {
        for (json& block : document->at("root").at("children")) {
            // The fixture's own first block is empty, and indexing its node list would find
            // nothing.
            if (block.at("dataflow").at("nodes").empty()) continue;
            json& node = block.at("dataflow").at("nodes")[0];
            if (node.at("code") != "barrier_local") continue;
            // The copy must say that it has no debug information. The member is then removed from
            // both sides so that the rest can be compared exactly.
            if (document == &again) EXPECT_FALSE(node.at("debug_info").at("has").get<bool>());
            node.erase("debug_info");
        }
    }
    EXPECT_EQ(again, expected);
}

TEST(BuiltInKinds, EachCodeFindsItsEmitterAndItsConverter) {
    AllKinds x;
    // The registry is filled here, before the lookups; without it the factories may be absent.
    codegen::register_default_dispatchers();
    // Keyed by the exact code, with the emitter class first and the converter class second.
    const std::map<std::string, std::pair<std::type_index, std::type_index>> expected = {
        {"Alloca", {typeid(stdlib::AllocaNodeDispatcher), typeid(stdlib::AllocaNodeSerializer)}},
        {"Calloc", {typeid(stdlib::CallocNodeDispatcher), typeid(stdlib::CallocNodeSerializer)}},
        {"Free", {typeid(stdlib::FreeNodeDispatcher), typeid(stdlib::FreeNodeSerializer)}},
        {"Malloc", {typeid(stdlib::MallocNodeDispatcher), typeid(stdlib::MallocNodeSerializer)}},
        {"Memcpy", {typeid(stdlib::MemcpyNodeDispatcher), typeid(stdlib::MemcpyNodeSerializer)}},
        {"Memmove", {typeid(stdlib::MemmoveNodeDispatcher), typeid(stdlib::MemmoveNodeSerializer)}},
        {"Memset", {typeid(stdlib::MemsetNodeDispatcher), typeid(stdlib::MemsetNodeSerializer)}},
        {"Trap", {typeid(stdlib::TrapNodeDispatcher), typeid(stdlib::TrapNodeSerializer)}},
        {"Unreachable",
         {typeid(stdlib::UnreachableNodeDispatcher), typeid(stdlib::UnreachableNodeSerializer)}},
        {"Metadata",
         {typeid(data_flow::MetadataDispatcher), typeid(data_flow::MetadataNodeSerializer)}},
        {"barrier_local",
         {typeid(data_flow::BarrierLocalNodeDispatcher),
          typeid(data_flow::BarrierLocalNodeSerializer)}},
        {"Call", {typeid(data_flow::CallNodeDispatcher), typeid(data_flow::CallNodeSerializer)}},
        {"Invoke",
         {typeid(data_flow::InvokeNodeDispatcher), typeid(data_flow::InvokeNodeSerializer)}},
    };
    auto extension = test_support::make_extension(test_support::Language::CPP, x.f);
    auto& registry = codegen::LibraryNodeDispatcherRegistry::instance();
    // Block 0 is the fixture's own, empty; the trap is in block 8.
    const auto& trap = dynamic_cast<const structured_control_flow::Block&>(x.f.root().at(8).first);
    const data_flow::LibraryNode& some_trap = **trap.dataflow().library_nodes().begin();
    // Guards the fixed index 8: if the fixture's order changes, the test stops here instead of
    // using a wrong node below.
    ASSERT_EQ(some_trap.code().value(), "Trap");
    // Starts at 1 because block 0 holds no library node, and dereferencing begin() of an empty set
    // is undefined.
    for (std::size_t i = 1; i < x.f.root().size(); ++i) {
        const auto& block =
            dynamic_cast<const structured_control_flow::Block&>(x.f.root().at(i).first);
        const data_flow::LibraryNode& node = **block.dataflow().library_nodes().begin();
        const std::string code = node.code().value();
        // A code that is absent from the table throws here, so a kind cannot be skipped silently.
        const auto& [emitter_type, converter_type] = expected.at(code);

        // The key is the code, "::" and the implementation type. The built-in kinds register with
        // an empty type, so Malloc is found under "Malloc::".
        auto factory = registry.get_library_node_dispatcher(code + "::");
        // ASSERT rather than EXPECT, because the factory is called on the next line.
        ASSERT_TRUE(factory) << code;
        auto emitter = factory(*extension, x.f, block.dataflow(), node);
        // The named reference gives typeid an operand without side effects, and it still reports
        // the dynamic class.
        const codegen::LibraryNodeDispatcher& made_emitter = *emitter;
        EXPECT_EQ(std::type_index(typeid(made_emitter)), emitter_type) << code;
        auto converter = x.converter(code);
        const serializer::LibraryNodeSerializer& made_converter = *converter;
        EXPECT_EQ(std::type_index(typeid(made_converter)), converter_type) << code;
        // The factory checks the node's class before it builds the emitter.
        if (code != "Trap") {
            // A trap node is the wrong class for the other twelve factories. For Trap itself it
            // would be the right one, so that code is left out.
            EXPECT_THROW(factory(*extension, x.f, trap.dataflow(), some_trap), std::bad_cast);
        }
        // Codes are exact: no other spelling finds anything.
        EXPECT_FALSE(registry.get_library_node_dispatcher(code + "::BLAS")) << code;
    }
    // Lookups are case-sensitive for both registries: the registered spellings are "barrier_local"
    // and "Malloc".
    EXPECT_FALSE(serializer::LibraryNodeSerializerRegistry::instance().get_library_node_serializer(
        "BARRIER_LOCAL"));
    EXPECT_FALSE(registry.get_library_node_dispatcher("malloc::"));
}

} // namespace
} // namespace velk
