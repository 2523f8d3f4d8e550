/*
 * Feeds the JSON reader documents that are each broken in one respect and checks the kind of
 * exception and its text. A table pairs an edit with the expected error; the main test writes the
 * shared fixture once, applies each edit to a fresh copy and reads the result. The edits reach
 * into the document by position, so the table depends on the order in which the fixture adds its
 * children, nodes and memlets. A second test adds a library-node kind with free connector names,
 * since the fixture's own kind has fixed ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ir/exceptions.h"
#include "serializer/library_node_serializer_registry.h"
#include "serializer/serializer_fixture.h"
#include "support/expect_error.h"

namespace velk::serializer {
namespace {

// What a malformed document must raise.
enum class Error { Runtime, Invalid, Json, OutOfRange, Parse };

// One row of the table. The name appears in failure messages and plays no part in the check, so it
// should tell the rows apart.
struct Case {
    const char* name;
    // Changes the document in place. A non-const operator[] of the JSON library inserts a missing
    // key as null, so a mistyped path adds a member instead of failing here; the row then shows up
    // as read without error or with another message.
    std::function<void(json&)> edit;
    Error error;
    // Runtime and Invalid: the exact message; Json: a part of the library's message.
    std::string message;
};

// Nodes of the fixture's first block in the order they were added: 0 reads A, 1 is the constant, 2
// the tasklet, 3 tmp, 4 the library node, 5 B.
json& node(json& document, int i) { return document["root"]["children"][0]["dataflow"]["nodes"][i]; }
// Memlets of the same block: 0 runs from A to the tasklet's _in1, 1 from the constant to _in2, 2
// from the tasklet's _out to tmp, 3 and 4 into and out of the library node.
json& edge(json& document, int i) { return document["root"]["children"][0]["dataflow"]["edges"][i]; }
// The loop is the second child of the root, after the block. Its body is a sequence under "root",
// whose first child is the branch.
json& for_loop(json& document) { return document["root"]["children"][1]; }

// Each row must leave the rest of the document valid, or an earlier check may raise a different
// error than the one listed. Some rows therefore change two places at once.
std::vector<Case> cases() {
    // Starts like a literal and goes on with a second statement, so a check that reads just a
    // leading number would accept it. The lambdas capture it by value because they run after this
    // function has returned.
    const std::string evil = "0; exit(1)";
    // Placed where a declaration expects a name, this text would declare a variable with a call in
    // its initializer and then _in1 as a second variable. It ends in the real connector name, so a
    // check that looks for _in1 at the end would be satisfied.
    const std::string injection = "a = (system(\"touch PWNED\"), 1), _in1";
    return {
        // The form's own messages.
        {"unknown child type", [](json& d) { d["root"]["children"][2]["type"] = "loop"; },
         Error::Runtime, "Unknown child type"},
        {"branch body of another kind",
         [](json& d) { for_loop(d)["root"]["children"][0]["branches"][0]["root"]["type"] = "block"; },
         Error::Runtime, "Unknown child type"},
        {"root of another kind", [](json& d) { d["root"]["type"] = "block"; }, Error::Runtime,
         "expected sequence type"},
        {"unknown data-flow type",
         [](json& d) { d["root"]["children"][0]["dataflow"]["type"] = "graph"; }, Error::Runtime,
         "Unknown dataflow type"},
        {"unknown node type", [](json& d) { node(d, 0)["type"] = "view"; }, Error::Runtime,
         "Unknown node type"},
        {"unknown library-node code", [](json& d) { node(d, 4)["code"] = "nope"; }, Error::Runtime,
         "Unknown library node code: nope"},
        {"edge from a node that does not exist", [](json& d) { edge(d, 0)["src"] = 123456; },
         Error::Invalid, "Memlet: src 123456 is no node of its data-flow graph"},
        {"edge to the id of a block", [](json& d) { edge(d, 0)["dst"] = 1; },
         Error::Invalid, "Memlet: dst 1 is no node of its data-flow graph"},
        {"alignment that is no power of two",
         [](json& d) { d["containers"]["i"]["alignment"] = 3; }, Error::Invalid,
         "Invalid alignment: 3"},
        {"alignment beyond what compilers take",
         [](json& d) { d["containers"]["tmp"]["alignment"] = 1099511627776; }, Error::Invalid,
         "Invalid alignment: 1099511627776"},
        {"type given as a string", [](json& d) { d["containers"]["i"] = "scalar"; }, Error::Runtime,
         "Type not found"},
        {"type without kind", [](json& d) { d["containers"]["i"].erase("type"); }, Error::Runtime,
         "Type not found"},
        {"unknown type kind", [](json& d) { d["containers"]["i"]["type"] = "vector"; },
         Error::Runtime, "Unknown type"},
        {"loop condition that is no condition", [](json& d) { for_loop(d)["condition"] = "i"; },
         Error::Runtime, "rcp_dynamic_cast: cannot convert."},
        {"reserved symbol name", [](json& d) { for_loop(d)["indvar"] = "null"; }, Error::Invalid,
         "null is not a valid symbol"},
        {"induction variable that is no symbol", [](json& d) { for_loop(d)["indvar"] = "i + 1"; },
         Error::Invalid, "JSON: i + 1 is not a symbol name"},
        {"assigned symbol that is no symbol",
         [](json& d) { d["root"]["transitions"][0]["assignments"][0]["symbol"] = "k k"; },
         Error::Invalid, "JSON: k k is not a symbol name"},
        {"unreadable expression", [](json& d) { for_loop(d)["update"] = "i +"; }, Error::Parse, ""},
        {"container listed twice", [](json& d) { d["arguments"].push_back("ext"); }, Error::Invalid,
         "Container ext already exists"},
        {"structure defined twice", [](json& d) { d["structures"].push_back(d["structures"][0]); },
         Error::Invalid, "Structure __NAME__ already exists"},

        // Missing members and members of the wrong kind.
        {"node without id", [](json& d) { d["root"]["children"][0].erase("element_id"); },
         Error::Json, "key 'element_id' not found"},
        {"fewer transitions than children", [](json& d) { d["root"]["transitions"].erase(5); },
         Error::Invalid, "JSON: a sequence needs one transition per child"},
        {"id as text", [](json& d) { d["root"]["children"][0]["element_id"] = "7"; }, Error::Json,
         "type must be number, but is string"},

        // Ids other subsystems find elements by, and the counter new ids are drawn above.
        {"block and transition with one id",
         [](json& d) {
             // Blocks and transitions share one id space: both ids are fine alone, and just their
             // being equal is refused. The value 5000 is written to both so that the message is
             // known in advance.
             d["root"]["children"][0]["element_id"] = 5000;
             d["root"]["transitions"][0]["element_id"] = 5000;
         },
         Error::Invalid, "JSON: element id 5000 is given to two elements"},
        {"two memlets with one id",
         [](json& d) {
             // Both memlets lie in the same data-flow graph, the nearest two elements can be.
             edge(d, 0)["element_id"] = 5001;
             edge(d, 1)["element_id"] = 5001;
         },
         Error::Invalid, "JSON: element id 5001 is given to two elements"},
        {"loop body with the id of a memlet elsewhere",
         [](json& d) {
             // Here the two elements lie in different children of the root, one a loop body and
             // one a memlet, so a check kept per graph or per sequence would not notice the
             // repeat.
             for_loop(d)["root"]["element_id"] = 5002;
             edge(d, 2)["element_id"] = 5002;
         },
         Error::Invalid, "JSON: element id 5002 is given to two elements"},
        {"counter below the largest id",
         [](json& d) {
             // The message names the largest id, which otherwise depends on how many elements the
             // fixture creates. Raising one id to 100000 fixes that number, and a counter of 3 is
             // then below it.
             for_loop(d)["root"]["element_id"] = 100000;
             d["element_counter"] = 3;
         },
         Error::Invalid, "JSON: element_counter 3 is below the largest element id 100000"},
        {"counter as boolean", [](json& d) { d["element_counter"] = true; }, Error::Json,
         "type must be number, but is boolean"},
        {"document without name", [](json& d) { d.erase("name"); }, Error::Json,
         "type must be string, but is null"},
        {"document that is no object", [](json& d) { d = json::array({1, 2}); }, Error::Json,
         "type_error"},
        {"argument without type", [](json& d) { d["arguments"].push_back("ghost"); }, Error::Json,
         "key 'ghost' not found"},
        {"location flag as text", [](json& d) { d["root"]["debug_info"]["has"] = "yes"; },
         Error::Json, "type must be boolean"},
        {"location without file", [](json& d) { d["root"]["debug_info"] = {{"has", true}}; },
         Error::Json, "key 'filename' not found"},
        {"type without storage", [](json& d) { d["containers"]["i"].erase("storage_type"); },
         Error::Json, "key 'storage_type' not found"},
        {"storage without allocation",
         [](json& d) { d["containers"]["buf"]["storage_type"].erase("allocation"); }, Error::Json,
         "key 'allocation' not found"},
        {"storage arguments as text", [](json& d) { d["containers"]["buf"]["storage_type"]["args"] = "N"; },
         Error::Json, "type_error"},
        {"subset index as number", [](json& d) { edge(d, 0)["subset"] = {1}; }, Error::Json,
         "type must be string"},
        {"children as object", [](json& d) { d["root"]["children"] = {{"a", 1}}; }, Error::Json,
         "type_error"},

        // Numbers that select enumerations.
        {"negative id", [](json& d) { d["root"]["children"][0]["element_id"] = -3; },
         Error::Invalid, "JSON: element_id must not be negative"},
        {"fractional id", [](json& d) { d["root"]["children"][0]["element_id"] = 2.5; },
         Error::Invalid, "JSON: element_id must be a non-negative integer"},
        {"primitive type past the last",
         [](json& d) { d["containers"]["i"]["primitive_type"] = 19; }, Error::Invalid,
         "Invalid primitive type: 19"},
        {"negative primitive type", [](json& d) { d["containers"]["i"]["primitive_type"] = -1; },
         Error::Invalid, "Invalid primitive type: -1"},
        {"tasklet code past the last", [](json& d) { node(d, 2)["code"] = 52; }, Error::Invalid,
         "Invalid tasklet code: 52"},
        {"linkage past the last", [](json& d) { d["externals"][0]["linkage_type"] = 2; },
         Error::Invalid, "Invalid linkage type: 2"},
        {"allocation type past the last",
         [](json& d) { d["containers"]["buf"]["storage_type"]["deallocation"] = 7; },
         Error::Invalid, "Invalid allocation type: 7"},

        // Names and literals from outside.
        {"container name with a dot",
         [](json& d) { d["containers"]["a.b"] = d["containers"]["i"]; }, Error::Invalid,
         "Container name a.b contains a dot"},
        {"argument name with a space",
         [](json& d) {
             // The type is stored under the new name too. Without it the argument would fail as
             // one without a type, with "key 'N N' not found", before or instead of the complaint
             // about the space.
             d["containers"]["N N"] = d["containers"]["N"];
             d["arguments"][0] = "N N";
         },
         Error::Invalid, "Container name N N contains a space"},
        {"external name with a semicolon",
         [](json& d) {
             // The first external is ext, so its type is copied to the new name and the external
             // renamed to match; the semicolon is then what is left to refuse.
             d["containers"]["e;x"] = d["containers"]["ext"];
             d["externals"][0]["name"] = "e;x";
         },
         Error::Invalid, "Container name e;x contains a semicolon"},
        {"structure name with a space", [](json& d) { d["structures"][0]["name"] = "P t"; },
         Error::Invalid, "Structure name P t contains a space"},
        {"function name with a minus", [](json& d) { d["name"] = "my-kernel"; }, Error::Invalid,
         "Function name my-kernel is not a plain identifier"},
        {"function name starting with a digit", [](json& d) { d["name"] = "1kernel"; },
         Error::Invalid, "Function name 1kernel is not a plain identifier"},
        {"function name with a path", [](json& d) { d["name"] = "../kernel"; }, Error::Invalid,
         "Function name ../kernel is not a plain identifier"},
        {"empty function name", [](json& d) { d["name"] = ""; }, Error::Invalid,
         "Function name  is not a plain identifier"},
        {"constant that is code", [evil](json& d) { node(d, 1)["data"] = evil; }, Error::Invalid,
         "ConstantNode " + evil + " is not a valid literal"},
        {"initializer that is code", [evil](json& d) { d["containers"]["tmp"]["initializer"] = evil; },
         Error::Invalid, "Type initializer " + evil + " is not a valid literal"},
        {"returned constant that is code",
         [evil](json& d) { d["root"]["children"][4]["children"][0]["data"] = evil; },
         Error::Invalid, "Return constant " + evil + " has non-integer scalar type"},
        {"constant that reads a container", [](json& d) { node(d, 1)["data"] = "2*N"; },
         Error::Invalid, "ConstantNode 2*N is not a valid literal"},
        {"keyword as container name",
         [](json& d) { d["containers"]["while"] = d["containers"]["i"]; }, Error::Invalid,
         "Container name while is a C or C++ keyword"},
        {"keyword as structure name", [](json& d) { d["structures"][0]["name"] = "class"; },
         Error::Invalid, "Structure name class is a C or C++ keyword"},
        {"keyword as function name", [](json& d) { d["name"] = "xor"; }, Error::Invalid,
         "Function name xor is a C or C++ keyword"},
        // Expression text would read these names as something else.
        {"reader constant as argument name",
         [](json& d) {
             // N is the first argument. The name oo is made of plain letters and would pass a
             // check of the characters alone, so this row covers the separate rule for names the
             // expression reader takes for itself.
             d["containers"]["oo"] = d["containers"]["N"];
             d["arguments"][0] = "oo";
         },
         Error::Invalid, "Container name oo is a constant of the expression reader"},
        {"null pointer symbol as container name",
         [](json& d) { d["containers"]["__tovan_nullptr"] = d["containers"]["i"]; },
         Error::Invalid, "Container name __tovan_nullptr is a reserved symbol of the expression reader"},
        {"reader function as external name",
         [](json& d) {
             // As above for an external: min is a well-formed name, but in expression text it
             // would read as the function that the fixture's own subsets use.
             d["containers"]["min"] = d["containers"]["ext"];
             d["externals"][0]["name"] = "min";
         },
         Error::Invalid, "Container name min is a function of the expression reader"},
        // Generated code and its runtime declare these, or call them.
        {"generated code's name as container name",
         [](json& d) { d["containers"]["__capture_ctx"] = d["containers"]["i"]; }, Error::Invalid,
         "Container name __capture_ctx is reserved for generated code"},
        {"runtime type as structure name",
         [](json& d) { d["structures"][0]["name"] = "__tovan_metadata_t"; }, Error::Invalid,
         "Structure name __tovan_metadata_t is reserved for generated code"},
        {"empty structure name", [](json& d) { d["structures"][0]["name"] = ""; }, Error::Invalid,
         "Structure name  is not a plain identifier"},
        {"C library function as function name", [](json& d) { d["name"] = "malloc"; },
         Error::Invalid, "Function name malloc is a function the generated code calls"},
        {"main as function name", [](json& d) { d["name"] = "main"; }, Error::Invalid,
         "Function name main is the entry point of a C program"},
        // Connectors become locals of generated code as they stand.
        {"tasklet input that is code",
         [injection](json& d) {
             // The tasklet's input and the memlet that feeds it get the same text, so they still
             // agree with each other and the refusal can't come from a mismatch between the two. A
             // later row changes the memlet alone.
             node(d, 2)["inputs"][0] = injection;
             edge(d, 0)["dst_conn"] = injection;
         },
         Error::Invalid, "Connector " + injection + " is not a plain identifier"},
        {"tasklet output that is code", [](json& d) { node(d, 2)["output"] = "_out)+(1"; },
         Error::Invalid, "Connector _out)+(1 is not a plain identifier"},
        {"memlet connector into a tasklet that is code",
         [injection](json& d) { edge(d, 0)["dst_conn"] = injection; }, Error::Invalid,
         "Connector " + injection + " is not a plain identifier"},
        {"memlet connector out of a tasklet that is a keyword",
         [](json& d) { edge(d, 2)["src_conn"] = "while"; }, Error::Invalid,
         "Connector while is a C or C++ keyword"},
        {"document nested too deeply",
         [](json& d) {
             // A copy of a valid type, so that the innermost level gives no reason for refusal and
             // depth is the one thing wrong.
             json type = d["containers"]["i"];
             for (int level = 0; level < 600; ++level) {
                 // The braces build a new object holding a copy of the present type before the
                 // assignment replaces it. After two rounds the value is a pointer to a pointer to
                 // the type of i; after 600 it is 600 pointers deep.
                 type = {{"type", "pointer"}, {"pointee_type", type}};
             }
             // A new container that nothing else in the document refers to, so no other element is
             // disturbed.
             d["containers"]["deep"] = type;
         },
         Error::Invalid, "JSON: document is nested too deeply"},
    };
}

// Every row runs even if an earlier one fails, because the checks in the loop are of the non-fatal
// kind and carry the row's name.
TEST(MalformedDocumentTest, EveryMalformedDocumentIsRefusedWithItsMessage) {
    // The unedited document has to be readable, otherwise a refusal further down would say nothing
    // about the edit. The ASSERT ends the test at once in that case.
    const json valid = test_support::write(*test_support::build_fixture());
    ASSERT_NO_THROW(test_support::read(valid));
    // Taken from the written document instead of spelled out, so the row about a repeated
    // structure doesn't depend on which of the fixture's structures is written first.
    const std::string first_structure = valid.at("structures")[0].at("name");

    for (const Case& c : cases()) {
        json document = valid;
        c.edit(document);
        // Taken after the edit and before the read, to be compared with the document once the
        // reader has thrown.
        const json edited = document;
        std::string message = c.message;
        // The placeholder is eight characters long, which is the count replaced. With a first
        // structure called Point, "Structure __NAME__ already exists" becomes "Structure Point
        // already exists". Messages without the placeholder stay as they are.
        if (auto at = message.find("__NAME__"); at != std::string::npos) {
            message.replace(at, 8, first_structure);
        }
        // A new serializer for each row keeps state left by one refused document away from the
        // next.
        JSONSerializer serializer;
        try {
            serializer.deserialize(document);
            // ADD_FAILURE records the failure without leaving the test; the continue then skips
            // the comparison below, which is meant for documents that were refused.
            ADD_FAILURE() << c.name << ": read without error";
            continue;
        } catch (const InvalidVELKException& e) {
            // The first handler that matches wins, so one for a derived exception must stand ahead
            // of one for its base. Keep std::runtime_error last when adding a kind. Comparing the
            // kind as well catches a right message raised as the wrong type.
            EXPECT_EQ(c.error, Error::Invalid) << c.name << ": " << e.what();
            EXPECT_EQ(e.what(), message) << c.name;
        } catch (const json::exception& e) {
            // The library's own exceptions, including its out_of_range for a missing key, derive
            // from json::exception and not from std::out_of_range, so "key ... not found" rows are
            // of the kind Json.
            EXPECT_EQ(c.error, Error::Json) << c.name << ": " << e.what();
            // The library puts its own prefix with the exception's name and number before the
            // text. A search for a part avoids tying the rows to that prefix, and lets some rows
            // ask for no more than "type_error".
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << c.name << ": " << e.what();
        } catch (const symcore::ParseError& e) {
            // The text of a parse error is not compared, which is why the row of this kind has an
            // empty message.
            EXPECT_EQ(c.error, Error::Parse) << c.name << ": " << e.what();
        } catch (const std::out_of_range& e) {
            // This type derives from std::logic_error, so the std::runtime_error handler would not
            // catch it.
            EXPECT_EQ(c.error, Error::OutOfRange) << c.name << ": " << e.what();
            EXPECT_EQ(e.what(), message) << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.error, Error::Runtime) << c.name << ": " << e.what();
            EXPECT_EQ(e.what(), message) << c.name;
        }
        // Reading must leave its input as it was even when it stops halfway, for instance by not
        // moving parts out or inserting missing keys through operator[].
        EXPECT_EQ(document, edited) << c.name << ": the reader changed the document";
    }
}

// A library-node kind whose connectors come from the document, as a call node's do.
class NamedNode : public data_flow::LibraryNode {
public:
    // Passes the connector lists on as they are given. ScaleNode fixes its connectors in the
    // constructor, so it could not carry a bad name from a document.
    NamedNode(std::uint64_t id, const DebugInfo& debug_info, graph::Vertex vertex,
              data_flow::DataFlowGraph& graph, const std::vector<std::string>& outputs,
              const std::vector<std::string>& inputs)
        : LibraryNode(id, debug_info, vertex, graph, data_flow::LibraryNodeCode("test::Named"),
                      outputs, inputs, false, data_flow::ImplementationType_NONE) {}
    // The node holds no expression, so there are no symbols to report and nothing for replace to
    // do.
    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& graph) const override {
        // The copy gets the id, vertex and graph of its new place but keeps the connectors, which
        // are the whole state this kind adds to a document.
        return std::make_unique<NamedNode>(id, debug_info(), vertex, graph, outputs(), inputs());
    }
};

class NamedNodeSerializer : public LibraryNodeSerializer {
public:
    static constexpr const char* code = "test::Named";
    json serialize(const data_flow::LibraryNode& node) override {
        // The keys written here are the ones deserialize asks for with at(), so both have to
        // change together.
        return {{"code", code}, {"outputs", node.outputs()}, {"inputs", node.inputs()}};
    }
    data_flow::LibraryNode& deserialize(const json& object, builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override {
        // The names go to the builder unchecked by this class, so a refusal in the test below
        // comes from the common code and would hold for other kinds too.
        return builder.add_library_node<NamedNode>(
            block, DebugInfo(), object.at("outputs").get<std::vector<std::string>>(),
            object.at("inputs").get<std::vector<std::string>>());
    }
};

TEST(MalformedDocumentTest, LibraryNodeConnectorsAreHeldToTheConnectorRule) {
    // Must come before the first write, which looks the serializer up by the node's code. A
    // repeated registration, as when the tests are run several times in one process, is harmless
    // because the first one stays.
    LibraryNodeSerializerRegistry::instance().register_library_node_serializer(
        NamedNodeSerializer::code, [] { return std::make_unique<NamedNodeSerializer>(); });
    builder::StructuredVELKBuilder builder("f", FunctionType_CPU);
    auto& block = builder.add_block(builder.subject().root());
    // Leading underscores are part of a plain identifier, so these names have to pass. The node
    // gets no memlets, which leaves its own lists as the one place where connectors occur.
    builder.add_library_node<NamedNode>(
        block, DebugInfo(), std::vector<std::string>{"__out"}, std::vector<std::string>{"__A", "__alpha"});
    const json valid = test_support::write(builder.subject());
    EXPECT_NO_THROW(test_support::read(valid));

    // Changes the second input and leaves the first valid, so a check that stopped after one name
    // would miss it.
    json document = valid;
    document["root"]["children"][0]["dataflow"]["nodes"][0]["inputs"][1] = "x) + (y";
    EXPECT_EQ(test_support::error_of([&] { test_support::read(document); }),
              "Connector x) + (y is not a plain identifier");
    // Starts again from the valid document; otherwise the bad input from above would still be
    // there and could be reported in place of the output.
    document = valid;
    document["root"]["children"][0]["dataflow"]["nodes"][0]["outputs"][0] = "char";
    EXPECT_EQ(test_support::error_of([&] { test_support::read(document); }),
              "Connector char is a C or C++ keyword");
}

} // namespace
} // namespace velk::serializer
