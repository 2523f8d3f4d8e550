/*
 * Tests writing a function to a JSON document and rebuilding an equal one from it. Most tests
 * start from the function that build_fixture returns, write it, in some cases edit the document by
 * hand, read it back, and inspect the result by child position or by writing it again. They cover
 * ids and the element counter, tables and types, cloning, members that may be absent or null, and
 * input that must be refused. The tests build their own functions and documents, so none depends
 * on another.
 */
#include "serializer/json_serializer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ir/exceptions.h"
#include "serializer/serializer_fixture.h"
#include "support/expect_error.h"

namespace velk::serializer {
namespace {

using test_support::build_fixture;
using test_support::error_of;
using test_support::read;
using test_support::write;

TEST(JSONSerializerTest, WriteReadWriteGivesTheSameDocument) {
    auto function = build_fixture();
    json first = write(*function);
    auto loaded = read(first);
    // The functions are compared through their documents: whatever the second one lacks was lost
    // in reading.
    json second = write(*loaded);
    // Structures and assignments keep their order too.
    EXPECT_EQ(first, second) << first.dump(2) << "\n---\n" << second.dump(2);

    // Ids (in the documents above) and the counter come back; new ids go above the counter.
    EXPECT_EQ(loaded->element_counter(), function->element_counter());
    // The builder edits the loaded function in place, so it draws ids from that function's own
    // counter.
    builder::StructuredVELKBuilder editor(*loaded);
    EXPECT_EQ(editor.new_element_id(), function->element_counter() + 1);

    // A document survives its own text.
    json reparsed = json::parse(first.dump());
    // dump and parse go through real text, which the in-memory round trip above does not.
    EXPECT_EQ(write(*read(reparsed)), first);
}

TEST(JSONSerializerTest, DocumentCarriesEveryKindAndTheFunctionTable) {
    auto function = build_fixture();
    json document = write(*function);
    EXPECT_EQ(document.at("name"), "kernel");
    EXPECT_EQ(document.at("type"), "CPU");
    EXPECT_EQ(document.at("arguments"), json({"N", "A", "B", "p"}));
    EXPECT_EQ(document.at("metadata"), json({{"source", "kernel.py"}}));
    EXPECT_EQ(document.at("externals").size(), 2u);
    // The written 1 stands for internal linkage: ext reads back as LinkageType_Internal in the
    // next test.
    EXPECT_EQ(document.at("externals")[0], json({{"name", "ext"}, {"linkage_type", 1}}));

    const json& children = document.at("root").at("children");
    std::vector<std::string> kinds;
    for (const json& child : children) kinds.push_back(child.at("type"));
    // The positions found here, 0 for the block up to 5 for the return, are the ones other tests
    // index and cast by.
    EXPECT_EQ(kinds, (std::vector<std::string>{"block", "for", "while", "map", "sequence", "return"}));
    EXPECT_EQ(children[3].at("schedule_type"),
              json({{"value", "CPU_PARALLEL"}, {"properties", {{"num_threads", "4"}}}}));
    EXPECT_EQ(children[4].at("children")[0].at("data_type").at("primitive_type"), 4);

    std::vector<std::string> node_kinds;
    for (const json& node : children[0].at("dataflow").at("nodes")) node_kinds.push_back(node.at("type"));
    EXPECT_EQ(node_kinds, (std::vector<std::string>{"access_node", "constant_node", "tasklet",
                                                    "access_node", "library_node", "access_node"}));
    // Node 4 is the library node in the list just checked; its factor is stored as expression text
    // that names the structure.
    const json& scale = children[0].at("dataflow").at("nodes")[4];
    EXPECT_EQ(scale.at("code"), "test::Scale");
    EXPECT_EQ(scale.at("implementation_type"), "BLAS");
    EXPECT_EQ(scale.at("factor"), "idiv(N*sizeof(Point), 3)");

    // The structure size in a storage type keeps its structure.
    EXPECT_EQ(document.at("containers").at("buf").at("storage_type"),
              json({{"value", "CPU_Heap"},
                    {"allocation", 1},
                    {"deallocation", 0},
                    {"allocation_size", "N*sizeof(Point)"},
                    {"args", {"N"}}}));
    // A reference has no storage, initializer or alignment of its own.
    const json dbl = {{"type", "scalar"},
                      {"primitive_type", 15},
                      {"storage_type", {{"value", "CPU_Stack"}, {"allocation", 0}, {"deallocation", 0}}},
                      {"initializer", ""},
                      {"alignment", 0}};
    // Equality covers the whole object, so an extra key on the reference would fail the test.
    EXPECT_EQ(document.at("containers").at("alias"), json({{"type", "reference"}, {"reference_type", dbl}}));
}

TEST(JSONSerializerTest, ReadFunctionKeepsTablesTypesAndSizes) {
    // The fixture function is a temporary that dies at the end of this statement, so what follows
    // reads the loaded function alone.
    auto loaded = read(write(*build_fixture()));
    EXPECT_EQ(loaded->arguments(), (std::vector<std::string>{"N", "A", "B", "p"}));
    EXPECT_EQ(loaded->externals(), (std::vector<std::string>{"ext", "callee"}));
    EXPECT_EQ(loaded->linkage_type("ext"), LinkageType_Internal);
    EXPECT_EQ(loaded->linkage_type("callee"), LinkageType_External);
    EXPECT_TRUE(loaded->structure("Pair").is_packed());
    EXPECT_EQ(loaded->structure("Point").num_members(), 2u);
    EXPECT_EQ(loaded->return_type(), types::Scalar(types::PrimitiveType::Int32));
    EXPECT_EQ(loaded->type("tmp").initializer(), "0.0");
    EXPECT_EQ(loaded->type("tmp").alignment(), 16u);

    // The size of a structure reads back as a size node that names its structure.
    const auto& storage = loaded->type("buf").storage_type();
    EXPECT_EQ(storage.value(), "CPU_Heap");
    EXPECT_EQ(storage.allocation(), types::AllocationType_Managed);
    // The stored list with "N" comes back as one expression; an empty list leaves it null, as a
    // later test checks.
    ASSERT_FALSE(storage.arg().is_null());
    symbolic::Expression size_node;
    // The size N*sizeof(Point) is a product whose factor order is not relied on, so the function
    // symbol is searched for.
    for (const auto& factor : storage.allocation_size()->get_args()) {
        if (symcore::is_a<symcore::FunctionSymbol>(*factor)) size_node = factor;
    }
    const auto* size_of = dynamic_cast<const symbolic::SizeOfTypeFunction*>(size_node.get());
    ASSERT_NE(size_of, nullptr) << JSONSerializer::expression(storage.allocation_size());
    // static_cast checks nothing at run time, so the type id is asserted before the cast below.
    ASSERT_EQ(size_of->get_type().type_id(), types::TypeID::Structure);
    EXPECT_EQ(static_cast<const types::Structure&>(size_of->get_type()).name(), "Point");

    // The memlet kind follows from the stored connectors.
    const auto& forever = static_cast<const structured_control_flow::While&>(loaded->root().at(2).first);
    const auto& refer = static_cast<const structured_control_flow::Block&>(forever.root().at(0).first);
    EXPECT_EQ((*refer.dataflow().edges().begin()).type(), data_flow::MemletType::Reference);

    // Special function symbols get their classes back, as analyses test them by class.
    const auto& transition = loaded->root().at(0).second;
    bool zext_found = false;
    // The assignments are searched by name; if j is missing, the flag stays false and the test
    // fails.
    for (const auto& [symbol, value] : transition.assignments()) {
        if (symbol->get_name() == "j") {
            zext_found = dynamic_cast<const symbolic::ZExtI64Function*>(value.get()) != nullptr;
        }
    }
    EXPECT_TRUE(zext_found);
}

TEST(JSONSerializerTest, CloneIsAnEqualIndependentFunction) {
    auto function = build_fixture();
    auto copy = function->clone();
    // Equal documents mean equal ids as well, since ids are part of what is written.
    EXPECT_EQ(write(*copy), write(*function));
    EXPECT_EQ(copy->element_counter(), function->element_counter());
    EXPECT_NO_THROW(function->validate());
    EXPECT_NO_THROW(copy->validate());

    // Changing the copy leaves the original alone.
    builder::StructuredVELKBuilder editor(*copy);
    editor.add_block(copy->root());
    // The new block adds one child to the copy; a shared root would make both sizes grow together.
    EXPECT_EQ(function->root().size() + 1, copy->root().size());
}

TEST(JSONSerializerTest, CloneHoldsOnlyTheAssumptionsItsConstructionMakes) {
    auto function = build_fixture();
    const auto N = symbolic::symbol("N");
    // The bound goes on the original after its construction, so a clone that copied assumptions
    // would contain 7.
    function->assumption(N).add_lower_bound(symbolic::integer(7));
    auto copy = function->clone();
    ASSERT_TRUE(copy->has_assumption(N));
    EXPECT_FALSE(copy->assumption(N).contains_lower_bound(symbolic::integer(7)));
    EXPECT_EQ(copy->assumptions().size(), function->assumptions().size());

    // A kernel gets the GPU index assumptions from its constructor.
    builder::StructuredVELKBuilder kernel("k", FunctionType_NV_GLOBAL);
    auto gpu = kernel.move();
    EXPECT_EQ(gpu->clone()->assumptions().size(), gpu->assumptions().size());
    // Rules out that the equality above holds merely because both tables are empty.
    EXPECT_GT(gpu->assumptions().size(), 0u);
}

TEST(JSONSerializerTest, EmptyFunctionWritesEmptyTablesAndOptionalMembersMayBeAbsent) {
    builder::StructuredVELKBuilder builder("empty", FunctionType("SOMETHING"));
    auto function = builder.move();
    json document = write(*function);
    EXPECT_EQ(document.at("structures"), json::array());
    EXPECT_EQ(document.at("arguments"), json::array());
    EXPECT_EQ(document.at("externals"), json::array());
    EXPECT_EQ(document.at("containers"), json::object());
    EXPECT_EQ(document.at("metadata"), json::object());
    EXPECT_EQ(document.at("root").at("children"), json::array());

    // Each key is tried alone, first removed and then set to null, from a fresh copy of the
    // document.
    for (const char* key : {"return_type", "structures", "containers", "arguments", "externals", "metadata"}) {
        json without = document;
        without.erase(key);
        auto loaded = read(without);
        EXPECT_EQ(loaded->type().value(), "SOMETHING") << key;
        // The empty function returns void, and a missing return_type reads as void too, so one
        // check serves all the keys.
        EXPECT_EQ(loaded->return_type(), types::Scalar(types::PrimitiveType::Void)) << key;
        json with_null = document;
        with_null[key] = nullptr;
        // A null return_type is excluded here: the other keys accept null like an absent member.
        if (std::string(key) != "return_type") EXPECT_NO_THROW(read(with_null)) << key;
    }
}

TEST(JSONSerializerTest, ArgumentOrderIsKeptAndOtherContainersFollowInNameOrder) {
    builder::StructuredVELKBuilder builder("f", FunctionType_CPU);
    const types::Scalar int64(types::PrimitiveType::Int64);
    for (const char* name : {"z", "c", "a", "b", "y"}) {
        // Names below "d" become arguments: c, a and b, added in that order; z and y become
        // transients.
        bool argument = std::string(name) < "d";
        builder.add_container(name, int64, argument);
    }
    auto loaded = read(write(*builder.move()));
    // The order is that of insertion; sorting would give a, b, c.
    EXPECT_EQ(loaded->arguments(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(loaded->is_transient("y"));
    EXPECT_TRUE(loaded->is_transient("z"));
}

// A counter near or at its maximum reads (the reader draws no id above it); an element past the
// maximum is refused instead of taking an id that wrapped to 0, and a loop whose body or
// transition would take one gives back the ids it drew.
TEST(JSONSerializerTest, CounterAtItsMaximumReadsAndLeavesNoIdForNewElements) {
    json document = write(*build_fixture());
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // Two ids remain above this counter: 18446744073709551614 and 18446744073709551615.
    document["element_counter"] = largest - 2;
    auto loaded = read(document);
    EXPECT_EQ(loaded->element_counter(), largest - 2);

    builder::StructuredVELKBuilder editor(*loaded);
    // Remembered to show that a refused insertion leaves no child behind.
    const std::size_t children = loaded->root().size();
    // The message names the largest value, not largest - 2, because the loop draws both remaining
    // ids before a third is refused.
    const std::string refusal = "FunctionBuilder: Element counter " + std::to_string(largest) +
                                " leaves no id for a new element";
    const auto i = symbolic::symbol("i");
    EXPECT_EQ(error_of([&] {
                  editor.add_for(loaded->root(), i, symbolic::Lt(i, symbolic::integer(4)),
                                 symbolic::zero(), symbolic::add(i, symbolic::one()));
              }),
              refusal);
    EXPECT_EQ(loaded->root().size(), children);
    // The counter is back where it was, so the same two ids can serve the block added next.
    EXPECT_EQ(loaded->element_counter(), largest - 2);

    // A block and its transition take the last two ids; after them, nothing.
    const auto& block = editor.add_block(loaded->root());
    EXPECT_EQ(block.element_id(), largest - 1);
    EXPECT_EQ(loaded->root().at(children).second.element_id(), largest);
    // A block needs two ids, one for itself and one for its transition, and none is left.
    EXPECT_EQ(error_of([&] { editor.add_block(loaded->root()); }), refusal);
    EXPECT_EQ(loaded->root().size(), children + 1);

    // A counter above every id stays as it is.
    document["element_counter"] = largest;
    EXPECT_EQ(read(document)->element_counter(), largest);
}

TEST(JSONSerializerTest, ElementIdsAndDebugInformationReachEveryElement) {
    json document = write(*build_fixture());
    json& block = document["root"]["children"][0];
    block["debug_info"] = {{"has", true}, {"filename", "x.py"}, {"function", "g"},
                           {"start_line", 1}, {"start_column", 2}, {"end_line", 3}, {"end_column", 4}};
    // The ids 900 to 903 go to a block, a transition, the root and an edge, so a value that lands
    // on the wrong element is noticed.
    block["element_id"] = 900;
    document["root"]["transitions"][0]["element_id"] = 901;
    document["root"]["element_id"] = 902;
    block["dataflow"]["edges"][0]["element_id"] = 903;
    // The counter is raised to the highest id given by hand, since new ids are drawn above it.
    document["element_counter"] = 903;
    auto loaded = read(document);
    const auto& [first, transition] = loaded->root().at(0);
    EXPECT_EQ(first.element_id(), 900u);
    EXPECT_EQ(first.debug_info().filename(), "x.py");
    EXPECT_EQ(first.debug_info().end_column(), 4u);
    EXPECT_EQ(transition.element_id(), 901u);
    EXPECT_EQ(loaded->root().element_id(), 902u);
    const auto& graph = static_cast<const structured_control_flow::Block&>(first).dataflow();
    EXPECT_EQ((*graph.edges().begin()).element_id(), 903u);
}

TEST(JSONSerializerTest, ReaderEdgeCasesOfTheFormItself) {
    json document = write(*build_fixture());

    // A symbol assigned twice keeps its first value.
    json twice = document;
    // If the later entry won, k would be 2; a single assignment with the value 1 must remain.
    twice["root"]["transitions"][0]["assignments"] = {{{"symbol", "k"}, {"expression", "1"}},
                                                      {{"symbol", "k"}, {"expression", "2"}}};
    auto loaded = read(twice);
    const auto& assignments = loaded->root().at(0).second.assignments();
    ASSERT_EQ(assignments.size(), 1u);
    EXPECT_TRUE(symbolic::eq(assignments.begin()->second, symbolic::integer(1)));

    // Null children read as an empty sequence; properties may be an array.
    json edited = document;
    edited["root"]["children"][2]["root"]["children"] = nullptr;
    // Array entries are keyed by their position as text, so "b" is found under "1".
    edited["root"]["children"][3]["schedule_type"]["properties"] = {"a", "b"};
    loaded = read(edited);
    const auto& forever = static_cast<const structured_control_flow::While&>(loaded->root().at(2).first);
    EXPECT_EQ(forever.root().size(), 0u);
    const auto& map = static_cast<const structured_control_flow::Map&>(loaded->root().at(3).first);
    EXPECT_EQ(map.schedule_type().properties().at("1"), "b");

    // Debug information without a location needs nothing else; an empty "args" means none.
    edited = document;
    edited["root"]["debug_info"] = {{"has", false}};
    edited["containers"]["buf"]["storage_type"]["args"] = json::array();
    loaded = read(edited);
    EXPECT_TRUE(loaded->type("buf").storage_type().arg().is_null());

    // A storage type without "value" is the default one.
    edited = document;
    // This replaces the whole object, so the CPU_Heap value written by the fixture is gone as
    // well.
    edited["containers"]["buf"]["storage_type"] = {{"allocation_size", "N"}};
    EXPECT_EQ(read(edited)->type("buf").storage_type().value(), "CPU_Stack");

    // Two nodes with one id: which one an edge or a later step means is undecided, refused.
    edited = document;
    json& nodes = edited["root"]["children"][0]["dataflow"]["nodes"];
    // The copy keeps the id of node 0 and then gets other data, so two differing elements share
    // one id.
    nodes.push_back(nodes[0]);
    nodes.back()["data"] = "B";
    EXPECT_EQ(error_of([&] { read(edited); }),
              "JSON: element id " + nodes[0]["element_id"].dump() + " is given to two elements");
}

TEST(JSONSerializerTest, ArgumentListsHoldScalarsOnly) {
    JSONSerializer serializer;
    json int32, pointer;
    serializer.type_to_json(int32, types::Scalar(types::PrimitiveType::Int32));
    serializer.type_to_json(pointer, types::Pointer());
    auto arguments = serializer.json_to_arguments(
        json::array({{{"name", "n"}, {"type", int32}}, {{"name", "m"}, {"type", int32}}}));
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[1].first, "m");
    EXPECT_EQ(arguments[1].second.primitive_type(), types::PrimitiveType::Int32);
    // A pointer type can be written on its own, as above, yet is refused in an argument list.
    EXPECT_THROW(serializer.json_to_arguments(json::array({{{"name", "p"}, {"type", pointer}}})),
                 InvalidVELKException);
}

TEST(JSONSerializerTest, FunctionTypeNames) {
    EXPECT_EQ(function_type_from_string("CPU"), FunctionType_CPU.get());
    EXPECT_EQ(function_type_from_string("NV_GLOBAL"), FunctionType_NV_GLOBAL.get());
    // A name with no predefined type here yields a type that holds the name unchanged; it is not
    // an error.
    EXPECT_EQ(function_type_from_string("ROCM").value(), "ROCM");
}

} // namespace
} // namespace velk::serializer
