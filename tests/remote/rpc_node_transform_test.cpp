/*
 * Checks how replies from the tuning service are parsed, judged and applied to loop nests. The
 * parsing tests hand bodies straight to parse_rpc_response, with no network. The fixture tests
 * build small nests, put a loopback server or a refusing port behind a SimpleRpcContext, and
 * compare the outcome through a Recorder and the captured output streams. can_be_applied is what
 * sends the request, so the server has to exist before it is called, and apply comes after it.
 */
#include "remote/rpc_node_transform.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "remote/post_json.h"
#include "remote/rpc_loop_opt.h"
#include "remote/scoped_environment.h"
#include "remote/simple_rpc_context.h"
#include "remote/temporary_folder.h"
#include "remote/test_http_server.h"
#include "transformations/transformation_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;
using json = nlohmann::json;
using passes::rpc::RpcOptResponse;
using passes::rpc::SimpleRpcContext;

// Keeps reports for comparison after the call. Only the reason or the description is stored; the
// first argument is dropped, so a test cannot tell from here who reported.
struct Recorder : PassReportConsumer {
    std::vector<std::string> impossible;
    std::vector<json> applied;
    void transform_impossible(const std::string&, const std::string& reason) override {
        impossible.push_back(reason);
    }
    void transform_possible(const std::string&) override {}
    void transform_applied(const std::string&, const json& description) override {
        applied.push_back(description);
    }
};

// Sets the text alone and leaves the other HttpResult fields at their defaults, so the cases below
// differ in nothing but the body.
HttpResult body(const std::string& text) {
    HttpResult result;
    result.body = text;
    return result;
}

TEST(RpcResponse, BodiesParseIntoRepliesOrFailureTexts) {
    struct Case {
        std::string body;
        std::string failure;  // "" for a reply
    };
    // Text that is not JSON, the empty body included, gives InvalidJsonResp; JSON with a member of
    // the wrong type or shape gives RpcRespParseError. A string error is passed on word for word
    // and wins over a velk_result beside it. An array at the top level, or as metadata, counts as
    // a reply with nothing set.
    const std::vector<Case> cases = {
        {"", "InvalidJsonResp"},
        {"{", "InvalidJsonResp"},
        {"[]", ""},
        {R"({"error":5})", "RpcRespParseError"},
        {R"({"error":"busy","velk_result":{}})", "busy"},
        {R"({"velk_result":{}})", "RpcRespParseError"},
        {R"({"velk_result":{"velk":{"name":"a b"}}})", "RpcRespParseError"},
        {R"({"local_replay":[]})", "RpcRespParseError"},
        {R"({"metadata":{"speedup":"fast"}})", "RpcRespParseError"},
        {R"({"metadata":{"region_id":3}})", "RpcRespParseError"},
        {R"({"metadata":[1],"other":1})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        testing::internal::CaptureStderr();
        auto result = RPCNodeTransform::parse_rpc_response(body(c.body));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.failure.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RpcOptResponse>>(result));
            const auto& reply = *std::get<std::unique_ptr<RpcOptResponse>>(result);
            EXPECT_FALSE(reply.velk || reply.sequence || reply.region_id);
            // NaN marks a number the reply did not give. It is unequal even to itself, so isnan is
            // needed where an equality check would fail.
            EXPECT_TRUE(std::isnan(reply.speedup) && std::isnan(reply.vector_distance));
            EXPECT_EQ(err, "");
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_EQ(std::get<std::string>(result), c.failure);
            if (c.failure == "InvalidJsonResp") {
                // rfind with position 0 is a starts-with test: only the fixed prefix is compared,
                // and the parser's own wording after it may vary.
                EXPECT_EQ(err.rfind("[ERROR] RPC optimization response failed to parse: ", 0), 0u);
            } else if (c.failure == "RpcRespParseError") {
                EXPECT_EQ(err.rfind("[ERROR] Failed to parse RPC optimization response: ", 0), 0u);
            }
        }
    }
    // An empty sequence is present, unlike a missing one. The integer 2 is accepted as the double
    // 2.0, and region_id passes as a string where the number 3 was refused above.
    auto result = RPCNodeTransform::parse_rpc_response(
        body(R"({"local_replay":{"sequence":[]},"metadata":{"speedup":2,"region_id":"r"}})"));
    const auto& reply = *std::get<std::unique_ptr<RpcOptResponse>>(result);
    EXPECT_EQ(reply.sequence, json::array());
    EXPECT_EQ(reply.speedup, 2.0);
    EXPECT_EQ(reply.region_id, "r");
    EXPECT_TRUE(std::isnan(reply.vector_distance));
}

// Replies are held to the loaded documents' nesting cap while they are parsed: a returned
// sequence or function two levels down may nest as deep as a document (512 levels), one level
// more is refused. Before, the reply was copied recursively first: 100,000 levels killed the
// process.
TEST(RpcResponse, DeeplyNestedRepliesAreRefusedWhileParsed) {
    // For example, nested("local_replay", 2, "1") gives {"local_replay":{"sequence":[[1]]}}. The
    // two outer objects come on top of the arrays counted here.
    const auto nested = [](const std::string& member, std::size_t arrays, const std::string& inner) {
        return R"({")" + member + R"(":{")" + (member == "velk_result" ? "velk" : "sequence") +
               R"(":)" + std::string(arrays, '[') + inner + std::string(arrays, ']') + "}}";
    };
    struct Case {
        std::string body;
        std::string failure;
    };
    // A value inside the innermost array counts as a level too: 511 arrays around a 1 make 512 and
    // pass, while 512 around a 1 make 513 and fail, just as 513 empty arrays do.
    const Case cases[] = {
        {nested("local_replay", 512, ""), ""},
        {nested("local_replay", 511, "1"), ""},
        {nested("local_replay", 513, ""), "InvalidJsonResp"},
        {nested("local_replay", 512, "1"), "InvalidJsonResp"},
        {nested("local_replay", 100000, ""), "InvalidJsonResp"},
        {nested("velk_result", 1000000, ""), "InvalidJsonResp"},
    };
    for (const Case& c : cases) {
        // The bodies run to two million characters, so the trace shows the first 40 and the size.
        SCOPED_TRACE(c.body.substr(0, 40) + " " + std::to_string(c.body.size()));
        testing::internal::CaptureStderr();
        auto result = RPCNodeTransform::parse_rpc_response(body(c.body));
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.failure.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RpcOptResponse>>(result)) << err;
            EXPECT_TRUE(std::get<std::unique_ptr<RpcOptResponse>>(result)->sequence.has_value());
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_EQ(std::get<std::string>(result), c.failure);
            // The whole of stderr is compared, so the refusal must come from the JSON parser and
            // be reported once.
            EXPECT_EQ(err, "[ERROR] RPC optimization response failed to parse: JSON: document is "
                           "nested too deeply\n");
        }
    }
}

// Member order matters: environment takes the path of home, so home is built first, and the
// variables are restored before the folder is removed.
struct RpcNodeTransformTest : ::testing::Test, TransformationFixture {
    TemporaryFolder home;
    RemoteTestEnvironment environment{home.path()};
    Recorder recorder;

    // Runs after environment has cleared the same variable. Both changes are saved and undone in
    // reverse, so the value from before the test comes back last.
    RpcNodeTransformTest() { environment.set("VELK_RPC_TIMEOUT", "20"); }

    // Adds a loop over i from 0 while i < N, with one computation on A at index i. Each call
    // appends another loop to root.
    scf::For& nest() {
        auto& loop = builder.add_for(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"));
        compute(loop.root(), "A", {"i"}, "A", {"i"});
        return loop;
    }

    // No condition is given to add_while, so the break is what ends this loop.
    scf::While& while_nest() {
        auto& loop = builder.add_while(root);
        compute(loop.root(), "A", {"0"}, "A", {"0"});
        builder.add_break(loop.root());
        return loop;
    }
};

TEST_F(RpcNodeTransformTest, ReportsWhyANestIsNotTuned) {
    auto& effects = nest();
    // A return inside the body is the side effect that rules this nest out.
    builder.add_return(effects.root(), "");
    auto& plain = nest();
    struct Case {
        std::string reply;  // "" for an unreachable service
        scf::ControlFlowNode* node;
        std::string reason;
    };
    const std::string id = std::to_string(plain.element_id());
    // The last two cases share one body: with status 200 it holds nothing to replay and the reason
    // text stays empty, with 404 the status is reported instead.
    const std::vector<Case> cases = {
        {TestHttpServer::reply(200, "{}"), &effects,
         "Loopnest side effects (" + std::to_string(effects.element_id()) + ")"},
        {"", &plain, "No opt. VELK received (" + id + ", InvalidJsonResp)"},
        {TestHttpServer::reply(200, R"({"error":"busy"})"), &plain,
         "No opt. VELK received (" + id + ", busy)"},
        {TestHttpServer::reply(200, R"({"metadata":{"speedup":1}})"), &plain,
         "No opt. VELK received (" + id + ", )"},
        {TestHttpServer::reply(404, R"({"metadata":{"speedup":1}})"), &plain,
         "No opt. VELK received (" + id + ", HTTP status 404)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The recorder outlives the round, so old reasons would spoil the comparison below.
        recorder.impossible.clear();
        RefusingPort refusing;
        // Started even when the case does not use it, so that the absence of requests can be
        // checked.
        TestHttpServer server(c.reply.empty() ? TestHttpServer::reply(200, "{}") : c.reply);
        SimpleRpcContext context(c.reply.empty() ? refusing.url() : server.url(""), "quon", {});
        RPCNodeTransform transform(*c.node, "sequential", "c", context, false);
        transform.set_report(&recorder);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(transform.can_be_applied(builder, manager));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(recorder.impossible, std::vector<std::string>{c.reason});
        // The nest with side effects must be refused before anything is sent, hence 0 requests; a
        // busy reply needs 1. The unreachable case goes to the other port and leaves this server
        // at 0.
        EXPECT_EQ(server.requests().size(), c.node == &plain && !c.reply.empty() ? 1u : 0u);
    }
    function.validate();
}

TEST_F(RpcNodeTransformTest, AnAppliedReplyIsReportedDescribedAndPrinted) {
    auto& loop = nest();
    // The step names the loop by its real element_id, so that the replay can find it in this
    // function.
    const json tiling = {{"transformation_type", "LoopTiling"},
                         {"subgraph", {{"0", {{"element_id", loop.element_id()}, {"type", "for"}}}}},
                         {"parameters", {{"tile_size", 32}}}};
    TestHttpServer server(TestHttpServer::reply(
        200, json{{"local_replay", {{"sequence", {tiling}}}}, {"metadata", {{"speedup", 1.5}}}}.dump()));
    SimpleRpcContext context(server.url(""), "quon", {});
    RPCNodeTransform transform(loop, "openmp", "c", context, true);
    transform.set_report(&recorder);
    // The server answers a single connection, so apply has to work from the reply received here.
    ASSERT_TRUE(transform.can_be_applied(builder, manager));
    testing::internal::CaptureStdout();
    transform.apply(builder, manager);
    // The reply gives no vector distance, so it prints as nan. The comma and space after the last
    // parameter belong to the expected format.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Applied RPC optimization sequence with speedup 1.5 and vector distance nan:\n"
              "\tLoopTiling (tile_size=32, )\n");
    ASSERT_EQ(recorder.applied.size(), 1u);
    const json& description = recorder.applied[0];
    EXPECT_EQ(description["transformation_type"], "RPCNodeTransform");
    std::vector<std::string> keys;
    // A json object iterates in key order, so the expected list is alphabetical.
    for (const auto& [key, value] : description["parameters"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"category", "speedup", "target", "vector_distance"}));
    // NaN is still a number while held in a json value; it would turn into null only when dumped.
    EXPECT_TRUE(description["parameters"]["vector_distance"].is_number());
    EXPECT_EQ(description["parameters"]["target"], "openmp");

    testing::internal::CaptureStderr();
    transform.print_transformation_sequence(json::array());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Nothing to tune, code already optimized\n");
}

// The pass lists a replayed sequence only for While nests, and only with its flag set.
TEST_F(RpcNodeTransformTest, ThePassListsSequencesOfWhileNestsOnly) {
    nest();
    while_nest();
    const std::string empty_sequence = TestHttpServer::reply(
        200, R"({"local_replay":{"sequence":[]},"metadata":{"speedup":1}})");
    TestHttpServer server({empty_sequence, empty_sequence});
    SimpleRpcContext context(server.url(""), "quon", {});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // An empty sequence still counts as applied, so the pass reports a change.
    EXPECT_TRUE(passes::rpc::RpcLoopOpt(context, "sequential", "c", true).run(builder, manager, false));
    const std::string line = "Applied RPC optimization sequence with speedup 1 and vector distance nan:\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
    // Both nests get an empty sequence, yet the notice appears once: the For nest prints just its
    // headline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Nothing to tune, code already optimized\n");
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace velk::transformations
