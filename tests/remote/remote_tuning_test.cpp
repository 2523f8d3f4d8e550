/*
 * Runs the RpcLoopOpt pass on small functions against a scripted HTTP server and checks the
 * requests it sends and what the replies do to the function. Replies are built from the same
 * cut-outs the pass makes: cut_of produces one, function_document edits and serializes it, and
 * function_reply wraps it, while sequence_reply carries a list of transformations instead. The
 * server's replies are scripted in the order of the nests sent. Applied rewrites are compared with
 * the starting function by expect_same_results; refused ones are recognized by their error text
 * and by the nest keeping its element id.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/loop_analysis.h"
#include "ir/structured_control_flow/return.h"
#include "remote/cutout.h"
#include "remote/rpc_loop_opt.h"
#include "remote/rpc_node_transform.h"
#include "remote/scoped_environment.h"
#include "remote/simple_rpc_context.h"
#include "remote/temporary_folder.h"
#include "remote/test_http_server.h"
#include "serializer/json_serializer.h"
#include "transformations/loop_distribute.h"
#include "transformations/loop_tiling.h"
#include "transformations/transformation_fixture.h"

namespace velk::passes::rpc {
namespace {

using namespace test_support;
using json = nlohmann::json;
using Edit = std::function<void(builder::StructuredVELKBuilder&, analysis::AnalysisManager&)>;

// Expects a request with the blank line that ends its head; the + 4 steps over "\r\n\r\n".
std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// The cut-out the pass sends for the loop of that id, made on a copy the way the pass makes
// it, so its ids and counter are those the pass sees.
std::unique_ptr<StructuredVELK> cut_of(const StructuredVELK& function, std::uint64_t id) {
    // Cutting out wraps the nest in a new sequence and advances the element counter, so it is done
    // on a clone to leave function as the pass will find it. The loop is looked up by id because a
    // reference into function would not belong to the clone.
    auto copy = function.clone();
    builder::StructuredVELKBuilder b(*copy);
    analysis::AnalysisManager m(*copy);
    return util::cutout(b, m, dynamic_cast<scf::ControlFlowNode&>(*b.find_element_by_id(id)));
}

// The nest a cut-out holds.
scf::StructuredLoop& nest_of(builder::StructuredVELKBuilder& b) {
    // Relies on the nest being the first child of the cut-out's root, so edits that add siblings
    // append them after it. The reference cast throws std::bad_cast if that child is no structured
    // loop.
    return dynamic_cast<scf::StructuredLoop&>(b.subject().root().at(0).first);
}

// Owns the cut-out, applies edit to it and returns the JSON; the cut-out itself is gone
// afterwards.
json function_document(std::unique_ptr<StructuredVELK> cut, const Edit& edit) {
    {
        // Builder and analyses live in a scope of their own, which ends before the function is
        // serialized.
        builder::StructuredVELKBuilder b(*cut);
        analysis::AnalysisManager m(*cut);
        edit(b, m);
    }
    return serializer::JSONSerializer().serialize(*cut, nullptr, nullptr);
}

// A reply holding a whole rewritten function. Its metadata gives a speedup but no vector distance,
// which is why the expected output says "speedup 2 and vector distance nan". A status other than
// 200 lets a usable document arrive with an error.
std::string function_reply(const json& document, int status = 200) {
    return TestHttpServer::reply(
        status, json{{"velk_result", {{"velk", document}}}, {"metadata", {{"speedup", 2}}}}.dump());
}

// A reply holding transformations to replay on the source instead of a finished function; its
// speedup of 1.5 tells its message from that of function_reply.
std::string sequence_reply(const json& sequence) {
    return TestHttpServer::reply(
        200, json{{"local_replay", {{"sequence", sequence}}}, {"metadata", {{"speedup", 1.5}}}}.dump());
}

// Has neither a function nor a sequence, so there is nothing to apply; it also serves as the
// answer for nests a test is not about.
const std::string metadata_only = TestHttpServer::reply(200, R"({"metadata":{"speedup":1.0}})");

// One entry of a replay sequence. The loop is named by its element id in the source function,
// which works because a cut-out keeps the ids.
json tiling(std::uint64_t loop, std::uint64_t tile_size) {
    return {{"transformation_type", "LoopTiling"},
            {"subgraph", {{"0", {{"element_id", loop}, {"type", "for"}}}}},
            {"parameters", {{"tile_size", tile_size}}}};
}

// Tiles the nest by 4, which puts a new loop over i_tile0 around a loop over i. It returns void
// because ASSERT_TRUE needs that; a failed assertion leaves this function but not its caller.
void tile(builder::StructuredVELKBuilder& b, analysis::AnalysisManager& m) {
    transformations::LoopTiling tiling(nest_of(b), 4);
    ASSERT_TRUE(tiling.can_be_applied(b, m));
    tiling.apply(b, m);
}

// Every element id of a subtree, with repeats.
void collect_ids(const scf::ControlFlowNode& node, std::multiset<std::uint64_t>& ids) {
    // A multiset keeps repeats, so a count above 1 later exposes an id used twice.
    ids.insert(node.element_id());
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            // The transition after a child is an element too, with an id separate from the
            // child's.
            ids.insert(sequence->at(i).second.element_id());
            collect_ids(sequence->at(i).first, ids);
        }
    } else if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        for (const auto& n : block->dataflow().nodes()) ids.insert(n.element_id());
        for (const auto& e : block->dataflow().edges()) ids.insert(e.element_id());
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        // Covers for loops and maps alike. Nodes of other kinds, such as a while loop or a branch,
        // add their own id but are not descended into.
        collect_ids(loop->root(), ids);
    }
}

// Checks that no id occurs twice and that none lies above the function's counter. New ids are
// drawn from that counter, so a larger one could be handed out a second time.
void expect_unique_ids(const StructuredVELK& function) {
    std::multiset<std::uint64_t> ids;
    collect_ids(function.root(), ids);
    for (std::uint64_t id : ids) {
        EXPECT_EQ(ids.count(id), 1u) << "id " << id;
        EXPECT_LE(id, function.element_counter()) << "id " << id;
    }
}

// Every memlet of the nest's first block that touches container indexes it as an array of
// kind: a pointer to kind becomes its base type.
void rebase(scf::StructuredLoop& nest, const std::string& container, types::PrimitiveType kind) {
    auto& block = dynamic_cast<scf::Block&>(nest.root().at(0).first);
    for (data_flow::Memlet& memlet : block.dataflow().edges()) {
        // The container may be at either end: as the source when it is read, as the destination
        // when it is written. The tasklet at the other end fails the cast and is skipped.
        for (const data_flow::DataFlowNode* end : {&memlet.src(), &memlet.dst()}) {
            const auto* access = dynamic_cast<const data_flow::AccessNode*>(end);
            if (access != nullptr && access->data() == container) {
                // Changes the element type and leaves the index alone: with a 16-byte kind, index
                // 3 starts at byte 48 instead of byte 24 of an array of doubles.
                memlet.set_base_type(types::Pointer(types::Scalar(kind)));
            }
        }
    }
}

// Adds to parent a block copying from(from_index) into to(to_index); a base type given makes
// that side's memlet read or write its container as elements of it.
void add_copy(builder::StructuredVELKBuilder& b, scf::Sequence& parent, const std::string& from,
              const std::string& from_index, const std::string& to, const std::string& to_index,
              const types::IType* from_type = nullptr, const types::IType* to_type = nullptr) {
    // Builds access node, assign tasklet, access node, joined by two memlets. The indices are
    // parsed from text into one-dimensional subsets, so "i - 1" works as well as "0".
    scf::Block& block = b.add_block(parent);
    auto& in = b.add_access(block, from);
    auto& out = b.add_access(block, to);
    auto& copy = b.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    const symbolic::Subset from_subset{symbolic::parse(from_index)};
    const symbolic::Subset to_subset{symbolic::parse(to_index)};
    if (from_type) {
        b.add_computational_memlet(block, in, copy, "_in", from_subset, *from_type);
    } else {
        b.add_computational_memlet(block, in, copy, "_in", from_subset);
    }
    if (to_type) {
        b.add_computational_memlet(block, copy, "_out", out, to_subset, *to_type);
    } else {
        b.add_computational_memlet(block, copy, "_out", out, to_subset);
    }
}

// The sequence the pass puts around a nest it sends, by its position in the function's root. The
// cast throws if the element there was not wrapped, which fails the test.
const scf::Sequence& wrapper(const StructuredVELK& function, std::size_t position) {
    return dynamic_cast<const scf::Sequence&>(function.root().at(position).first);
}

std::string indvar_at(const scf::Sequence& sequence, std::size_t position) {
    return dynamic_cast<const scf::StructuredLoop&>(sequence.at(position).first).indvar()->get_name();
}

// Adds the remote settings to a function with its builder and analyses. home has to precede
// environment, which is initialized with its path.
struct RemoteTuningTest : ::testing::Test, TransformationFixture {
    TemporaryFolder home;
    RemoteTestEnvironment environment{home.path()};

    // Bounds the wait for a reply in the tests of this fixture, so a lost one ends in a failure
    // and not in a hang.
    RemoteTuningTest() { environment.set("VELK_RPC_TIMEOUT", "20"); }

    // for indvar < bound: array[indvar] = array[indvar] + 1, followed by after.
    scf::StructuredLoop& add_nest(const std::string& array, const std::string& indvar,
                                  const std::string& bound, const scf::Assignments& after = {}) {
        auto& nest = builder.add_for(root, s(indvar), lt(indvar, bound), n(0),
                                     symbolic::parse(indvar + " + 1"), after);
        compute(nest.root(), array, {indvar.c_str()}, array, {indvar.c_str()});
        return nest;
    }

    // Returns whether the function changed. Wrapping a nest for its request already counts, so the
    // tests expect true even when no reply is applied, and false when there is no loop to send.
    bool run_pass(RpcContext& context, bool print_sequence = false) {
        return RpcLoopOpt(context, "sequential", "c", print_sequence).run(builder, manager, false);
    }
};

TEST_F(RemoteTuningTest, OnePostPerNestWithoutSideEffects) {
    auto& first = add_nest("A", "i", "N");
    auto& effects = add_nest("B", "k", "N");
    // The return is a side effect: the pass must send nothing for this nest and must not wrap it,
    // hence two scripted replies for three nests.
    builder.add_return(effects.root(), "");
    auto& last = add_nest("B", "j", "N");
    TestHttpServer server({metadata_only, metadata_only});
    SimpleRpcContext context(server.url(""), "quon", {{"X-Tuning", "yes"}});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(run_pass(context));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<scf::StructuredLoop*> sent = {&first, &last};
    for (std::size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(requests[r].rfind("POST /quon HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(requests[r].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
        EXPECT_NE(requests[r].find("\r\nX-Tuning: yes\r\n"), std::string::npos);
        const std::string body = body_of(requests[r]);
        const json request = json::parse(body);
        EXPECT_EQ(request.dump(), body);  // compact, keys sorted
        std::vector<std::string> keys;
        // A json object iterates in key order, so comparing the whole list also rules out
        // additional members.
        for (const auto& [key, value] : request.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"category", "loop_info", "target", "velk"}));
        EXPECT_EQ(request["category"], "c");
        EXPECT_EQ(request["target"], "sequential");
        EXPECT_EQ(request["loop_info"]["element_id"], sent[r]->element_id());
        // The count guards against extra members; the next test compares all eleven by value.
        EXPECT_EQ(request["loop_info"].size(), 11u);
        // The first nest has index 0 and the last index 2, since the skipped one between them
        // keeps index 1.
        EXPECT_EQ(request["loop_info"]["loopnest_index"], 2 * r);  // the source's numbering
        EXPECT_EQ(request["loop_info"]["has_side_effects"], false);
        EXPECT_EQ(request["velk"]["root"]["children"].size(), 1u);
        EXPECT_EQ(request["velk"]["root"]["children"][0]["element_id"], sent[r]->element_id());
        EXPECT_EQ(request["velk"]["metadata"], json::object());
    }
    // The sent nests sit in sequences of their own, the other one where it was.
    EXPECT_EQ(&wrapper(function, 0).at(0).first, &first);
    EXPECT_EQ(&root.at(1).first, &effects);
    EXPECT_EQ(&wrapper(function, 2).at(0).first, &last);
    function.validate();
}

// Each request carries its nest's summary in the function the pass started from, even though
// wrapping the first nest for its request moves it behind the second in the loops' visit order.
TEST_F(RemoteTuningTest, EachRequestCarriesTheSourceSummaryOfItsNest) {
    auto& first = add_nest("A", "i", "N");
    auto& second = add_nest("B", "j", "N");
    // The inner loop gives the second nest a different summary from the first, so requests with
    // swapped summaries would be noticed.
    loop(second.root(), "k", "N");
    std::vector<analysis::LoopInfo> source;
    {
        // Read through a separate manager before the pass runs, because wrapping changes the order
        // in which the loops are visited.
        analysis::AnalysisManager fresh(function);
        auto& loops = fresh.get<analysis::LoopAnalysis>();
        source = {loops.loop_info(&first), loops.loop_info(&second)};
    }
    ASSERT_EQ(source[1].loopnest_index, 1);
    TestHttpServer server({metadata_only, metadata_only});
    SimpleRpcContext context(server.url(""), "quon", {});
    EXPECT_TRUE(run_pass(context));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE(r);
        const json sent = json::parse(body_of(requests[r]))["loop_info"];
        const analysis::LoopInfo& expected = source[r];
        // Compares complete objects, so a missing, additional or renamed member fails as well as a
        // wrong value.
        EXPECT_EQ(sent, (json{{"element_id", expected.element_id},
                              {"max_depth", expected.max_depth},
                              {"num_fors", expected.num_fors},
                              {"num_loops", expected.num_loops},
                              {"num_maps", expected.num_maps},
                              {"num_whiles", expected.num_whiles},
                              {"loopnest_index", expected.loopnest_index},
                              {"has_side_effects", expected.has_side_effects},
                              {"is_elementwise", expected.is_elementwise},
                              {"is_perfectly_nested", expected.is_perfectly_nested},
                              {"is_perfectly_parallel", expected.is_perfectly_parallel}}));
    }
}

// With a plain block and no loop the pass has nothing to send, so it must report no change and the
// server must see no connection.
TEST_F(RemoteTuningTest, NoLoopsNoRequest) {
    compute(root, "A", {"0"}, "A", {"0"});
    TestHttpServer server(metadata_only);
    SimpleRpcContext context(server.url(""), "quon", {});
    EXPECT_FALSE(run_pass(context));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteTuningTest, AnUnreachableServiceOnlyWrapsTheNests) {
    auto& first = add_nest("A", "i", "N", {{s("k"), symbolic::parse("k + 1")}});
    auto& second = add_nest("B", "j", "N");
    RefusingPort refusing;
    SimpleRpcContext context(refusing.url(), "quon", {});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run_pass(context));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A refused connection leaves an empty body, so what is reported is the same parse failure
    // that an empty reply gives.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[ERROR] RPC optimization response failed to parse: "),
              std::string::npos);
    // Both nests are still in place and both are wrapped, so the failed request for the first did
    // not end the pass.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(&wrapper(function, 0).at(0).first, &first);
    EXPECT_EQ(wrapper(function, 0).at(0).second.size(), 1u);  // k = k + 1 stays with the nest
    // The transition moved into the wrapper along with its nest. If the wrapper carried it as
    // well, k would be incremented twice.
    EXPECT_TRUE(root.at(0).second.empty());
    EXPECT_EQ(&wrapper(function, 1).at(0).first, &second);
}

// Every scripted reply for the first of two nests; the second is answered with metadata only.
// The first nest's transition sets the bound of the second, so a reply that lost it would
// change the results. Each rewrite is compared with the function it started from.
TEST_F(RemoteTuningTest, RepliesAreAppliedOnlyWhenSafeAndKeepTheResults) {
    // k starts at 0 and becomes N after the first nest, so the second runs N times. Without that
    // transition k stays 0 and the second nest does nothing. This assignment takes position 0 of
    // the root, which puts the wrapped nests at positions 1 and 2.
    assign(root, "k", "0");
    auto& first = builder.add_for(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                                  {{s("k"), symbolic::parse("k + N")}});
    // Two separate computations in one body give the distribution case below something to split.
    compute(first.root(), "A", {"i"}, "A", {"i"});
    compute(first.root(), "B", {"i"}, "B", {"i"}, data_flow::fp_mul, "2.0");
    auto& second = add_nest("B", "j", "k");
    const std::uint64_t first_id = first.element_id();
    const std::uint64_t second_id = second.element_id();
    // Serialized once and used by several cases: as a good reply, with a bad container name and
    // with an error status.
    const json tiled = function_document(cut_of(function, first_id), tile);

    struct Case {
        std::string name;
        std::string reply;
        // Whether the nest changed, not whether the reply succeeded: in "failing second entry" the
        // first tiling stays although the second entry, with tile size 1, is reported as an error.
        bool applied;
        std::string out;  // expected on standard output ("" for nothing)
        std::string err;  // expected within standard error ("" for nothing)
        std::function<void(const StructuredVELK&)> check;
    };
    json collision = function_document(cut_of(function, first_id), [](auto& b, auto& m) {
        // The tile loop's variable is new to the source, but now bears the name of the second
        // nest's variable, so taking it over unrenamed would merge the two.
        tile(b, m);
        b.rename_container("i_tile0", "j");  // a container of the user's function
    });
    json bad_name = tiled;
    // A valid container stored under a name with a space in it, so the name alone is what makes
    // the document unacceptable.
    bad_name["containers"]["a b"] = bad_name["containers"]["i"];
    const std::string applied_sequence =
        "Applied RPC optimization sequence with speedup 1.5 and vector distance nan:\n";
    // Makes a check that the wrapper starts with the tile loop, that its variable is a transient
    // of the function and that the nest's transition is still there once.
    const auto tiled_by = [](const std::string& tile_variable) {
        return [tile_variable](const StructuredVELK& f) {
            EXPECT_EQ(indvar_at(wrapper(f, 1), 0), tile_variable);
            EXPECT_TRUE(f.is_transient(tile_variable));
            EXPECT_EQ(wrapper(f, 1).at(0).second.size(), 1u);
        };
    };
    // The check for a reply that was not applied: the wrapper holds the nest alone, under its old
    // id, and the tiled reply's variable was not left behind.
    const auto unchanged = [first_id](const StructuredVELK& f) {
        ASSERT_EQ(wrapper(f, 1).size(), 1u);
        EXPECT_EQ(wrapper(f, 1).at(0).first.element_id(), first_id);
        EXPECT_FALSE(f.exists("i_tile0"));
    };
    const std::vector<Case> cases = {
        {"sequence", sequence_reply(json::array({tiling(first_id, 4)})), true, applied_sequence, "",
         tiled_by("i_tile0")},
        {"tiled function, bounded by the scalar argument N", function_reply(tiled), true,
         "RPC: Applied plain VELK with speedup 2 and vector distance nan\n", "",
         tiled_by("i_tile0")},
        {"new container named like a user container", function_reply(collision), true,
         "RPC: Applied plain VELK with speedup 2 and vector distance nan\n", "",
         [&](const StructuredVELK& f) {
             // The incoming j was renamed to j_0, while the user's j keeps its scalar type.
             tiled_by("j_0")(f);
             EXPECT_EQ(f.type("j").type_id(), types::TypeID::Scalar);
         }},
        {"two children",
         function_reply(function_document(cut_of(function, first_id),
                                          [](auto& b, auto& m) {
                                              // Splits the loop into one over A and one over B.
                                              transformations::LoopDistribute distribute(nest_of(b));
                                              ASSERT_TRUE(distribute.can_be_applied(b, m));
                                              distribute.apply(b, m);
                                          })),
         true, "RPC: Applied plain VELK with speedup 2 and vector distance nan\n", "",
         [](const StructuredVELK& f) {
             ASSERT_EQ(wrapper(f, 1).size(), 2u);
             // k = k + N belongs after the last of the two loops. After the first as well, it
             // would run twice and leave k at 2N.
             EXPECT_TRUE(wrapper(f, 1).at(0).second.empty());
             EXPECT_EQ(wrapper(f, 1).at(1).second.size(), 1u);
         }},
        {"the nest as a map",
         function_reply(function_document(cut_of(function, first_id),
                                          [](auto& b, auto&) {
                                              // An iteration touches A(i) and B(i) and nothing of
                                              // another iteration, so this conversion is
                                              // acceptable.
                                              b.convert_for(b.subject().root(),
                                                            dynamic_cast<scf::For&>(nest_of(b)));
                                          })),
         true, "RPC: Applied plain VELK with speedup 2 and vector distance nan\n", "",
         [](const StructuredVELK& f) {
             EXPECT_NE(dynamic_cast<const scf::Map*>(&wrapper(f, 1).at(0).first), nullptr);
         }},
        {"transition dropped",
         function_reply(function_document(cut_of(function, first_id),
                                          [](auto& b, auto&) {
                                              // Removes k = k + N, which would leave the second
                                              // nest with the bound 0.
                                              b.subject().root().at(0).second.assignments().clear();
                                          })),
         false, "", "[ERROR] Refused RPC optimization reply: the transition after the nest changes",
         unchanged},
        {"sequence naming another nest's loop",
         sequence_reply(json::array({tiling(second_id, 4)})), false, "",
         "[ERROR] Failed to replay rpc optimization: Element with ID " + std::to_string(second_id) +
             " lies outside the loop nest.",
         [&](const StructuredVELK& f) {
             // Neither nest may change: the first because the entry does not concern it, the
             // second because it lies outside the cut-out the reply answers.
             unchanged(f);
             EXPECT_EQ(wrapper(f, 2).at(0).first.element_id(), second_id);
         }},
        {"sequence over the cap",
         sequence_reply(json::array({tiling(first_id, 4), tiling(first_id, 4), tiling(first_id, 4)})),
         false, "",
         "[ERROR] Refused RPC optimization reply: the sequence has 3 entries, more than "
         "VELK_RPC_MAX_SEQUENCE_ENTRIES (2)",
         unchanged},
        {"failing second entry", sequence_reply(json::array({tiling(first_id, 4), tiling(first_id, 1)})),
         true, "",
         "[ERROR] Failed to replay rpc optimization: Transformation LoopTiling cannot be applied.",
         tiled_by("i_tile0")},
        {"error status", function_reply(tiled, 500), false, "",
         "[ERROR] RPC optimization reply not applied: HTTP status 500", unchanged},
        {"error member", TestHttpServer::reply(503, R"({"error":"busy"})"), false, "", "", unchanged},
        {"empty body", TestHttpServer::reply(200, ""), false, "",
         "[ERROR] RPC optimization response failed to parse: ", unchanged},
        {"metadata only", metadata_only, false, "", "", unchanged},
        {"external", function_reply(function_document(cut_of(function, first_id),
                                                      [](auto& b, auto&) {
                                                          // Nothing uses the new external; its mere presence
                                                          // in the reply is enough for the refusal.
                                                          b.add_external("system", types::Pointer(f64()),
                                                                         LinkageType_External);
                                                      })),
         false, "", "[ERROR] Refused RPC optimization reply: external system is no container of the nest",
         unchanged},
        {"bad name", function_reply(bad_name), false, "",
         "[ERROR] Failed to parse RPC optimization response: ", unchanged},
        {"large local", function_reply(function_document(cut_of(function, first_id),
                                                         [](auto& b, auto&) {
                                                             // 8193 doubles take 65,544 bytes, 8 more than 64
                                                             // KiB. The container is refused although nothing
                                                             // reads or writes it.
                                                             b.add_container("big", types::Array(f64(), n(8193)));
                                                         })),
         false, "", "[ERROR] Refused RPC optimization reply: new container big is no scalar or bounded",
         unchanged},
        // The kernel would write 3 elements of A and B past the nest's range.
        {"widened bound",
         function_reply(function_document(cut_of(function, first_id),
                                          [](auto& b, auto&) {
                                              auto& nest = nest_of(b);
                                              b.update_loop(nest, nest.indvar(), lt("i", "N + 3"),
                                                            nest.init(), nest.update());
                                          })),
         false, "",
         "[ERROR] Refused RPC optimization reply: writes A at indices not shown within those the "
         "nest accesses",
         unchanged},
        // for (N = 0; N < N; N++): N, which the second nest's bound follows, would become 0.
        {"loop variable renamed to the argument N",
         function_reply(function_document(cut_of(function, first_id),
                                          [](auto& b, auto&) {
                                              nest_of(b).replace(s("i"), s("N"));
                                          })),
         false, "", "[ERROR] Refused RPC optimization reply: writes the argument N", unchanged},
        {"a loop of its own whose variable holds every value it takes",
         function_reply(function_document(cut_of(function, first_id),
                                          [](auto& b, auto&) {
                                              // The transition is copied, cleared on the nest and
                                              // handed to the appended loop, so k = k + N still
                                              // runs once, after everything else. Clearing it
                                              // first would leave nothing to copy.
                                              auto& top = b.subject().root();
                                              const scf::Assignments after =
                                                  top.at(0).second.assignments();
                                              top.at(0).second.assignments().clear();
                                              b.add_container(
                                                  "q", types::Scalar(types::PrimitiveType::Int8));
                                              // q runs from 0 to 126 and leaves the loop at 127,
                                              // the largest value an Int8 holds. One more step
                                              // would not fit, as the bound 127 shows in the next
                                              // test.
                                              b.add_for(top, s("q"), le("q", "126"), n(0),
                                                        symbolic::parse("q + 1"), after);
                                          })),
         true, "RPC: Applied plain VELK with speedup 2 and vector distance nan\n", "",
         [](const StructuredVELK& f) {
             ASSERT_EQ(wrapper(f, 1).size(), 2u);
             EXPECT_EQ(indvar_at(wrapper(f, 1), 1), "q");
         }},
        {"new array written past its extent",
         function_reply(function_document(cut_of(function, first_id),
                                          [this](auto& b, auto&) {
                                              // i runs up to N - 1 and nothing limits N to 4, so
                                              // the writes to t cannot be shown to stay inside it.
                                              // The copy sits in the nest's own body, next to the
                                              // original computations.
                                              b.add_container("t", types::Array(f64(), n(4)));
                                              add_copy(b, nest_of(b).root(), "A", "i", "t", "i");
                                          })),
         false, "",
         "[ERROR] Refused RPC optimization reply: writes t at indices not shown within its extent",
         unchanged},
    };
    // Enough for the two entries of "failing second entry" and one too few for "sequence over the
    // cap", which must be refused before its first entry is applied.
    environment.set("VELK_RPC_MAX_SEQUENCE_ENTRIES", "2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the replies start over: the scripted one for the first
        // nest, then metadata only for the second.
        TestHttpServer server({c.reply, metadata_only});
        SimpleRpcContext context(server.url(""), "quon", {});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The pass works on the builder and analyses handed to the lambda, not on the fixture's.
        // Both streams are captured around the whole call and read back before anything is
        // asserted.
        auto result = expect_same_results(
            function, [&context](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& m) {
                return RpcLoopOpt(context, "openmp", "c", false).run(b, m, false);
            });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // The second nest is asked about whatever became of the first reply, including the refused
        // and unreadable ones.
        EXPECT_EQ(server.requests().size(), 2u);
        ASSERT_TRUE(result.rewritten);
        EXPECT_EQ(out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        // Runs after the output checks, on the function the pass left behind.
        c.check(*result.rewritten);
        // The second nest is never touched by the first's reply.
        EXPECT_EQ(wrapper(*result.rewritten, 2).at(0).first.element_id(), second_id);
        if (c.applied) {
            expect_unique_ids(*result.rewritten);
            builder::StructuredVELKBuilder edit(*result.rewritten);
            // A further block draws new ids from the counter. Had applying the reply not moved the
            // counter past the ids it brought in, the block would now repeat one of them.
            edit.add_block(result.rewritten->root());
            expect_unique_ids(*result.rewritten);
            result.rewritten->validate();
        }
    }
}

// Replies that would leave their nest, read past it, or whose loops do not keep to their
// headers, from which the accesses are judged. Each is refused and the nest stays; none is run
// here (before, the kernels wrote past the arrays, never ended, died of SIGSEGV or skipped what
// follows the nest: test_schedule.py runs them).
TEST_F(RemoteTuningTest, RepliesEscapingTheirNestAreRefused) {
    auto& nest = builder.add_for(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"));
    // Writes A(i) and reads B(i), so the errors below can tell a write outside the nest's range
    // (A) from a read outside it (B).
    compute(nest.root(), "A", {"i"}, "B", {"i"});
    compute(root, "A", {"0"}, "A", {"0"});  // what follows the nest
    const std::uint64_t nest_id = nest.element_id();
    // Each reply starts from a cut-out of its own, so the edits of one case do not carry over into
    // another.
    const auto edited = [&](const Edit& edit) {
        return function_reply(function_document(cut_of(function, nest_id), edit));
    };
    const auto counting = [](const std::string& indvar, types::PrimitiveType kind) {
        // Captures by value, since the returned function outlives the parameters. It swaps i for a
        // new variable of the given type throughout the nest and leaves the bound N as it is.
        return [=](builder::StructuredVELKBuilder& b, analysis::AnalysisManager&) {
            b.add_container(indvar, types::Scalar(kind));
            nest_of(b).replace(s("i"), s(indvar));
        };
    };
    json fractional = tiling(nest_id, 4);
    // Replaces the integer 4. The value must be rejected and not cut down to 3, which would tile
    // the loop by a size nobody sent.
    fractional["parameters"]["tile_size"] = 3.9;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {edited([](auto& b, auto&) {
             // The assignment is the transition after an empty block in the body, so i would jump
             // by 20 on top of the header's own step.
             b.add_block(nest_of(b).root(), {{s("i"), symbolic::parse("i + 20")}});
         }),
         "Refused RPC optimization reply: the body of the loop over i writes i, which its header "
         "reads"},
        // q < N with an Int8 q wraps before N: the analyses give q no range, so its writes are
        // not shown within the nest's.
        {edited(counting("q", types::PrimitiveType::Int8)),
         "Refused RPC optimization reply: writes A at indices not shown within those the nest "
         "accesses"},
        // A loop of its own that ends at 128 (q <= 126 is applied).
        {edited([](auto& b, auto&) {
             b.add_container("q", types::Scalar(types::PrimitiveType::Int8));
             b.add_for(b.subject().root(), s("q"), le("q", "127"), n(0), symbolic::parse("q + 1"));
         }),
         "Refused RPC optimization reply: the loop over q reaches values its type Int8 cannot "
         "hold"},
        // A UInt64 u < N, where the cut-out's N has no range that shows u + 1 within the type.
        {edited(counting("u", types::PrimitiveType::UInt64)),
         "Refused RPC optimization reply: writes A at indices not shown within those the nest "
         "accesses"},
        {edited([](auto& b, auto&) { b.add_return(b.subject().root(), ""); }),
         "Refused RPC optimization reply: it returns from the function"},
        {edited([](auto& b, auto&) { b.add_break(b.subject().root()); }),
         "Refused RPC optimization reply: a break leaves the nest"},
        {edited([](auto& b, auto&) {
             auto& branch = b.add_if_else(b.subject().root());
             // Stands in a branch of the cut-out's root with no loop around it, so it would leave
             // the nest, even if only for N < 3.
             b.add_continue(b.add_case(branch, lt("N", "3")));
         }),
         "Refused RPC optimization reply: a continue leaves the nest"},
        {edited([](auto& b, auto&) {
             auto& loop = b.add_while(b.subject().root());
             // The break would end this loop in its first iteration; it is refused all the same,
             // for being a while loop.
             b.add_break(loop.root());
         }),
         "Refused RPC optimization reply: it holds a while loop, which a reply may not hold"},
        {edited([](auto& b, auto&) {
             // The read lands a billion elements, or 8,000,000,000 bytes, beyond the B(i) that the
             // nest reads.
             add_copy(b, nest_of(b).root(), "B", "i + 1000000000", "A", "i");
         }),
         "Refused RPC optimization reply: reads B at indices not shown within those the nest "
         "accesses"},
        {sequence_reply(json::array({fractional})),
         "Failed to replay rpc optimization: Transformation description has \"tile_size\" that "
         "is not an integer: 3.9"},
        // The indices of the nest, over elements of 16 bytes: A and B are read and written
        // twice as far.
        {edited([](auto& b, auto&) { rebase(nest_of(b), "A", types::PrimitiveType::Int128); }),
         "Refused RPC optimization reply: a memlet of A does not access it as an element of its "
         "own type"},
        {edited([](auto& b, auto&) { rebase(nest_of(b), "B", types::PrimitiveType::FP128); }),
         "Refused RPC optimization reply: a memlet of B does not access it as an element of its "
         "own type"},
        // Bytes 48 to 63 of an array of 4.
        {edited([](auto& b, auto&) {
             b.add_container("t", types::Array(types::Scalar(types::PrimitiveType::Int8), n(4)));
             const types::Pointer wide{types::Scalar(types::PrimitiveType::FP128)};
             // The null from_type leaves the read of B as it is, so the widened write to t is the
             // one access at fault.
             add_copy(b, nest_of(b).root(), "B", "i", "t", "3", nullptr, &wide);
         }),
         "Refused RPC optimization reply: a memlet of t does not access it as an element of its "
         "own type"},
        // Reads the double at the address N holds.
        {edited([](auto& b, auto&) {
             const types::Pointer doubles{f64()};
             add_copy(b, nest_of(b).root(), "N", "0", "A", "i", &doubles);
         }),
         "Refused RPC optimization reply: the function does not validate: Memlet: Index into the "
         "scalar N: [0]"},
        // A(i) = A(i - 1) from i = 1, as a map: each iteration reads what the one before wrote.
        {edited([](auto& b, auto&) {
             auto& loop = dynamic_cast<scf::For&>(nest_of(b));
             // Starting at 1 keeps i - 1 at 0 or above, so the accesses stay within the nest's
             // range and the dependence between iterations is what remains to refuse.
             b.update_loop(loop, loop.indvar(), loop.condition(), n(1), loop.update());
             add_copy(b, loop.root(), "A", "i - 1", "A", "i");
             b.convert_for(b.subject().root(), loop);
         }),
         "Refused RPC optimization reply: the iterations of the map over i are not shown "
         "independent"},
    };
    for (const auto& [reply, error] : cases) {
        SCOPED_TRACE(error);
        // A clone keeps the element ids, so nest_id and the ids in the replies hold for every
        // copy, and each case starts from the unwrapped function.
        auto copy = function.clone();
        builder::StructuredVELKBuilder b(*copy);
        analysis::AnalysisManager m(*copy);
        TestHttpServer server(reply);
        SimpleRpcContext context(server.url(""), "quon", {});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RpcLoopOpt(context, "sequential", "c", false).run(b, m, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Compares the whole stream, so a second message would fail the test too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] " + error + "\n");
        EXPECT_EQ(wrapper(*copy, 0).size(), 1u);
        EXPECT_EQ(wrapper(*copy, 0).at(0).first.element_id(), nest_id);
        // None of the containers the replies bring along may stay behind, which a reply refused
        // halfway through being applied would leave.
        EXPECT_FALSE(copy->exists("q") || copy->exists("u") || copy->exists("i_tile0") ||
                     copy->exists("t"));
        copy->validate();
    }
}

// A map's iterations may run at once, so a reply's map must be one the loop scheduler would
// make, judged in the whole function: a scalar the map writes must not be read after it
// either. Here x is read after the first nest, not after the second.
TEST_F(RemoteTuningTest, RepliesMayOnlyHoldMapsTheLoopSchedulerWouldMake) {
    const auto nest = [&](const std::string& indvar, const std::string& in,
                          const std::string& out) {
        auto& loop = builder.add_for(root, s(indvar), lt(indvar, "N"), n(0),
                                     symbolic::parse(indvar + " + 1"));
        // x is written before it is read in the same iteration, so iterations share no value
        // through it. Only a read of x after the loop makes it matter which iteration wrote last.
        compute(loop.root(), "x", {}, in, {indvar.c_str()}, data_flow::fp_mul, "2.0");
        compute(loop.root(), out, {indvar.c_str()}, "x", {});
        return loop.element_id();
    };
    const std::uint64_t first = nest("i", "A", "B");
    // Needs the x of the first nest's last iteration, which iterations running at once would not
    // guarantee. The second nest writes x again, and nothing reads it afterwards.
    compute(root, "y", {}, "x", {});
    const std::uint64_t second = nest("j", "B", "A");
    // Makes the same edit to both nests. Their cut-outs have the same shape, so what separates the
    // two replies lies in the rest of the function.
    const auto as_map = [&](std::uint64_t id) {
        return function_reply(function_document(cut_of(function, id), [](auto& b, auto&) {
            b.convert_for(b.subject().root(), dynamic_cast<scf::For&>(nest_of(b)));
        }));
    };
    TestHttpServer server({as_map(first), as_map(second)});
    SimpleRpcContext context(server.url(""), "quon", {});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = expect_same_results(
        function, [&context](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& m) {
            return RpcLoopOpt(context, "openmp", "c", false).run(b, m, false);
        });
    // Exactly one line, for the second nest; the error below belongs to the first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RPC: Applied plain VELK with speedup 2 and vector distance nan\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ERROR] Refused RPC optimization reply: the iterations of the map over i are not "
              "shown independent\n");
    ASSERT_TRUE(result.rewritten);
    // The assignment to y sits between the nests at position 1, so the second wrapper is at
    // position 2.
    EXPECT_EQ(wrapper(*result.rewritten, 0).at(0).first.element_id(), first);
    EXPECT_NE(dynamic_cast<const scf::Map*>(&wrapper(*result.rewritten, 2).at(0).first), nullptr);
}

// The nest writes through p, which points into A, what the next iteration reads of A: the
// cut-out shows p and A as two arguments, but a reply that makes the loop a map is refused.
TEST_F(RemoteTuningTest, RepliesMayNotMapALoopCarriedThroughAPointer) {
    // Sets p to the address of A(0), so that p(i) and A(i) are the same element.
    scf::Block& view = builder.add_block(root);
    builder.add_reference_memlet(view, builder.add_access(view, "A"), builder.add_access(view, "p"),
                                 {n(0)}, types::Pointer(f64()));
    auto& loop = builder.add_for(root, s("i"), lt("i", "N"), n(1), symbolic::parse("i + 1"));
    // Computes p(i) = A(i - 1) * 0.5. Iteration 1 writes A(1) through p and iteration 2 reads it,
    // so the order of the iterations matters. Starting at 1 keeps i - 1 from going below 0.
    compute(loop.root(), "p", {"i"}, "A", {"i - 1"}, data_flow::fp_mul, "0.5");
    const std::uint64_t id = loop.element_id();
    const auto as_map = [](auto& b, auto&) {
        b.convert_for(b.subject().root(), dynamic_cast<scf::For&>(nest_of(b)));
    };
    TestHttpServer server({function_reply(function_document(cut_of(function, id), as_map))});
    SimpleRpcContext context(server.url(""), "quon", {});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    expect_same_results(function, [&context](builder::StructuredVELKBuilder& b,
                                             analysis::AnalysisManager& m) {
        return RpcLoopOpt(context, "openmp", "c", false).run(b, m, false);
    });
    // Ends the capture and drops the text; this test judges the error stream and the results.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ERROR] Refused RPC optimization reply: the iterations of the map over i are not "
              "shown independent\n");
}

// The request carries the cut-out: only the containers the nest uses, a scalar region
// argument as an unmanaged reference, no metadata, the ids of the source function.
TEST_F(RemoteTuningTest, CutoutHoldsOnlyTheNest) {
    // The metadata, the external and the block on B are all unrelated to the nest, and the cut-out
    // must leave out all three.
    function.add_metadata("velk_file", "f.json");
    builder.add_external("errno_value", i64(), LinkageType_External);
    compute(root, "B", {"0"}, "B", {"0"});
    auto& nest = add_nest("A", "i", "N", {{s("k"), symbolic::parse("k + 1")}});
    const std::uint64_t counter = function.element_counter();
    // Called directly and on the fixture's own function, which it changes by wrapping the nest;
    // the checks below cover both the function and the cut-out.
    auto cut = util::cutout(builder, manager, nest);

    // Position 1, because the block on B comes first.
    const auto& region = wrapper(function, 1);
    EXPECT_EQ(&region.at(0).first, &nest);
    EXPECT_EQ(region.at(0).second.size(), 1u);
    EXPECT_TRUE(root.at(1).second.empty());
    // The name ends in the id of the wrapping sequence, so cut-outs of different nests in one
    // function get different names.
    EXPECT_EQ(cut->name(), "f" + std::to_string(region.element_id()));
    // With equal counters, elements added to the cut-out get ids above those the source had used
    // at that point, so they do not collide with its existing elements.
    EXPECT_EQ(cut->element_counter(), function.element_counter());
    // The wrapping itself uses up new ids.
    EXPECT_GT(function.element_counter(), counter);
    EXPECT_EQ(cut->root().element_id(), region.element_id());
    EXPECT_EQ(cut->root().at(0).first.element_id(), nest.element_id());
    EXPECT_EQ(cut->arguments(), (std::vector<std::string>{"A", "N"}));
    // k occurs only in the transition, which travels with the nest: the cut-out has to know it but
    // does not list it among the arguments.
    EXPECT_TRUE(cut->exists("k"));
    EXPECT_TRUE(cut->externals().empty());
    EXPECT_TRUE(cut->metadata().empty());
    EXPECT_FALSE(cut->exists("B"));
    EXPECT_EQ(cut->type("N").type_id(), types::TypeID::Reference);
    EXPECT_EQ(cut->type("A").type_id(), types::TypeID::Pointer);
    EXPECT_EQ(cut->type("A").storage_type().allocation(), types::AllocationType_Unmanaged);
    EXPECT_EQ(cut->return_type().type_id(), types::TypeID::Scalar);
    cut->validate();
}

}  // namespace
}  // namespace velk::passes::rpc
