/*
 * Carries one loop nest through a request to the service and puts the answer into the function.
 * can_be_applied fills the state that apply consumes: region_, nest_assignments_, cut_ and
 * response_, so the two must run in that order on the same object. A returned function is spliced
 * whole, while a returned sequence goes through replay, which tries the entries on a copy first
 * and hands over to replay_alone when alone_ holds the nest's sequence. query_rpc_server and
 * parse_rpc_response turn transport, status and parse problems into failure texts, while
 * exceptions of a replay are caught in apply.
 */
#include "remote/rpc_node_transform.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <set>
#include <tuple>
#include <utility>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_control_flow/while.h"
#include "remote/curl_handle.h"
#include "remote/cutout.h"
#include "remote/post_json.h"
#include "remote/reply_splice.h"
#include "remote/returned_forms_check.h"
#include "remote/rpc_settings.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "transformations/nests_alone.h"
#include "transformations/replayer.h"
#include "transformations/transformation_description.h"

namespace velk::transformations {

namespace scf = structured_control_flow;
namespace rpc = passes::rpc;
using json = nlohmann::json;

namespace {

// A returned function or sequence stands two levels down in the reply ("velk_result" / "velk",
// "local_replay" / "sequence") and is held to the loaded documents' cap. Copying or reading a
// value recurses once per level, so a deeper reply is refused while it is parsed.
constexpr std::size_t max_reply_nesting = serializer::max_document_nesting + 2;

// Builds the request's "loop_info" member. Each inner pair starts with a string, so nlohmann::json
// reads the nested braces as an object and not as an array of arrays.
json loop_info_to_json(const analysis::LoopInfo& info) {
    return {{"element_id", info.element_id},
            {"max_depth", info.max_depth},
            {"num_fors", info.num_fors},
            {"num_loops", info.num_loops},
            {"num_maps", info.num_maps},
            {"num_whiles", info.num_whiles},
            {"loopnest_index", static_cast<std::int64_t>(info.loopnest_index)},
            {"has_side_effects", info.has_side_effects},
            {"is_elementwise", info.is_elementwise},
            {"is_perfectly_nested", info.is_perfectly_nested},
            {"is_perfectly_parallel", info.is_perfectly_parallel}};
}

// Walks the tree depth first and records each node under its element id. The pointers are borrowed
// from the tree, so the map holds good only until the next change to it.
void collect_nodes(const scf::ControlFlowNode& node,
                   std::unordered_map<std::uint64_t, const Element*>& nodes) {
    nodes.emplace(node.element_id(), &node);
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            // Transitions carry element ids of their own, and an entry may name one, so they count
            // as part of the nest too.
            nodes.emplace(transition.element_id(), &transition);
            collect_nodes(child, nodes);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        // Only the branch bodies hold nodes; the second member of each pair is not walked.
        for (std::size_t i = 0; i < if_else->size(); ++i) collect_nodes(if_else->at(i).first, nodes);
    } else if (const auto* loop = dynamic_cast<const scf::While*>(&node)) {
        collect_nodes(loop->root(), nodes);
    } else if (const auto* structured_loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect_nodes(structured_loop->root(), nodes);
    }
}

// Every element an entry names must lie inside region: an entry reaching elsewhere could
// change code outside the nest, or free loops other nests still refer to.
void check_confined(const builder::StructuredVELKBuilder& builder, const scf::Sequence& region,
                    const json& entry) {
    // An entry without a readable "subgraph" names no element to check here, so it passes and is
    // left to the replayer to take or reject.
    if (!entry.is_object()) return;
    auto subgraph = entry.find("subgraph");
    if (subgraph == entry.end() || !subgraph->is_object()) return;
    // Collected anew for each entry, because the entry before it may have added or removed nodes
    // in the region.
    std::unordered_map<std::uint64_t, const Element*> inside;
    collect_nodes(region, inside);
    for (const json& part : *subgraph) {
        if (!part.is_object() || !part.contains("element_id")) continue;
        // The id comes from the reply, so it is read through the checked reader and not by a plain
        // conversion.
        const std::uint64_t id = description::unsigned_number(part.at("element_id"), "element_id");
        if (const auto found = inside.find(id); found != inside.end()) continue;
        // Only an id the nest does not hold is looked for in the whole function.
        if (builder.find_element_by_id(id) != nullptr) {
            // An id found neither in the nest nor in the function does not throw here. With ids 5
            // to 9 in the nest and 20 elsewhere, 7 passes, 20 throws, and an unknown 99 goes on to
            // the replayer.
            throw std::runtime_error("Element with ID " + std::to_string(id) +
                                     " lies outside the loop nest.");
        }
    }
}

// A reply can parse well and still carry neither a function nor a sequence; that counts as no
// result, just as a null pointer does.
bool holds_result(const rpc::RpcOptResponse* response) {
    return response != nullptr && (response->velk || response->sequence);
}

}  // namespace

// node, context and alone are kept as references or a pointer and are read again in can_be_applied
// and apply, so they must live until apply has returned. The summary and the cut-out document are
// moved in and owned.
RPCNodeTransform::RPCNodeTransform(scf::ControlFlowNode& node, const std::string& target,
                                   const std::string& category, const rpc::RpcContext& context,
                                   bool print_sequence,
                                   std::optional<analysis::LoopInfo> loop_info,
                                   std::optional<json> cut, const NestsAlone* alone)
    : node_(node),
      target_(target),
      category_(category),
      context_(context),
      print_sequence_(print_sequence),
      loop_info_(std::move(loop_info)),
      cut_document_(std::move(cut)),
      alone_(alone) {}

std::string RPCNodeTransform::get_node_id_str() const {
    return std::to_string(node_.element_id());
}

bool RPCNodeTransform::can_be_applied(builder::StructuredVELKBuilder& builder,
                                      analysis::AnalysisManager& analysis_manager) {
    // The caller's summary wins over a fresh analysis, which would see the function as earlier
    // requests left it.
    const analysis::LoopInfo info =
        loop_info_ ? *loop_info_ : analysis_manager.get<analysis::LoopAnalysis>().loop_info(&node_);
    // Tested before the cut-out, so a nest refused here is neither wrapped by this call nor sent.
    if (info.has_side_effects) {
        if (report_) {
            report_->transform_impossible(this,
                                          "Loopnest side effects (" + get_node_id_str() + ")");
        }
        return false;
    }

    std::unique_ptr<StructuredVELK> cut;
    // The document may be older than the function's current state. If it was made at counter 40
    // and an earlier nest has since raised the counter to 55, the service must see 55, or its new
    // elements would reuse ids already given out.
    if (cut_document_) {
        // Replies name new elements after the counter the service was sent.
        (*cut_document_)["element_counter"] = builder.subject().element_counter();
        cut = serializer::JSONSerializer().deserialize(*cut_document_);
        // The document serves one call. A second call on this object would find it empty and make
        // a new cut-out from the function.
        cut_document_.reset();
    } else {
        cut = util::cutout(builder, analysis_manager, node_);
    }
    // Read only after the cut-out step, since wrapping the nest gives it a new parent. On both
    // paths the parent is now the nest's own Sequence.
    region_ = &builder.parent(node_);
    const int index = region_->index(node_);
    // The assignments on the transition after the nest belong to the function and not to the loop,
    // so they are kept by value for the check of a returned function.
    nest_assignments_ = region_->at(static_cast<std::size_t>(index)).second.assignments();
    // Kept to judge a returned function or try a returned sequence on: both cost the nest.
    cut_ = cut->clone();

    // The request takes ownership of the cut-out and cut is null from here on, which is why the
    // clone had to be made first.
    rpc::RpcOptRequest request{std::move(cut), category_, target_, info};
    rpc::RpcQueryResult result = query_rpc_server(std::move(request), context_);
    std::string failure;
    if (auto* response = std::get_if<std::unique_ptr<rpc::RpcOptResponse>>(&result)) {
        response_ = std::move(*response);
    } else {
        failure = std::get<std::string>(result);
    }
    // This also catches a reply that parsed but held no result. In that case failure is still
    // empty, so the report names just the node id.
    if (!holds_result(response_.get())) {
        if (report_) {
            report_->transform_impossible(
                this, "No opt. VELK received (" + get_node_id_str() + ", " + failure + ")");
        }
        return false;
    }

    const std::string reason = refusal(builder);
    if (!reason.empty()) {
        // Dropping the reply keeps a refused result out of reach: an apply called anyway then
        // throws instead of using it.
        response_.reset();
        std::cerr << "[ERROR] Refused RPC optimization reply: " << reason << std::endl;
        if (report_) {
            report_->transform_impossible(
                this, "Refused RPC reply (" + get_node_id_str() + ", " + reason + ")");
        }
        return false;
    }
    return true;
}

// Relies on holds_result having been true, so when there is no function the sequence is present. A
// function takes precedence over a sequence here as it does in apply, so the entry cap is tested
// only for a sequence that would be replayed.
std::string RPCNodeTransform::refusal(builder::StructuredVELKBuilder& builder) {
    if (response_->velk) {
        // Kept in a member and built from the cut-out as it was sent, so the reply is compared
        // with what the service was given and not with the whole function.
        cutout_ = rpc::summarize_cutout(*cut_);
        const int index = region_->index(node_);
        if (index < 0) return "the nest left its sequence";
        const rpc::NestPlace place{builder.subject(), region_->element_id(),
                                   static_cast<std::size_t>(index)};
        return rpc::check_returned_function(place, cutout_, *response_->velk, nest_assignments_,
                                           rpc::schedules_for_target(target_));
    }
    const json& sequence = *response_->sequence;
    const std::int64_t cap = rpc::max_sequence_entries();
    // The limit itself is allowed: with a cap of 100, 100 entries pass and 101 are refused. A
    // sequence that is not an array has no entry count to test and passes here; replay throws on
    // it.
    if (sequence.is_array() && sequence.size() > static_cast<std::size_t>(cap)) {
        return "the sequence has " + std::to_string(sequence.size()) +
               " entries, more than VELK_RPC_MAX_SEQUENCE_ENTRIES (" + std::to_string(cap) + ")";
    }
    return "";
}

void RPCNodeTransform::apply(builder::StructuredVELKBuilder& builder,
                             analysis::AnalysisManager& analysis_manager) {
    // Holds when can_be_applied was not called, returned false, or refused the reply.
    if (!holds_result(response_.get())) {
        throw std::runtime_error("RPCNodeTransform: No VELK result or replay to apply.");
    }
    const rpc::RpcOptResponse& reply = *response_;
    if (reply.velk) {
        splice(builder);
    } else {
        // Only the replay is guarded. An exception from splice leaves apply and reaches the
        // caller.
        try {
            replay(builder, analysis_manager, *reply.sequence);
        } catch (const std::exception& error) {
            std::cerr << "[ERROR] Failed to replay rpc optimization: " << error.what() << std::endl;
            if (report_) {
                report_->transform_impossible(
                    this, std::string("Failed to replay local optimization: ") + error.what());
            }
            // Leaves before transform_applied, so a partly replayed sequence is reported as failed
            // even though its first entries stay in the function.
            return;
        }
    }

    if (report_) {
        json description;
        to_json(description);
        report_->transform_applied(name(), description);
    }
    // speedup and vector_distance start as NaN, so a reply without these metadata members prints
    // them as not-a-number and not as zero.
    if (!reply.sequence) {
        std::cout << "RPC: Applied plain VELK with speedup " << reply.speedup
                  << " and vector distance " << reply.vector_distance << "\n";
    } else {
        std::cout << "Applied RPC optimization sequence with speedup " << reply.speedup
                  << " and vector distance " << reply.vector_distance << ":\n";
        if (print_sequence_) print_transformation_sequence(*reply.sequence);
    }
    std::cout.flush();
}

void RPCNodeTransform::splice(builder::StructuredVELKBuilder& builder) {
    // Looked up again because the position is not stored between the check and the splice; a
    // negative index means the nest is no longer a direct child of its Sequence.
    const int index = region_->index(node_);
    if (index < 0) throw std::runtime_error("RPCNodeTransform: the nest left its sequence");
    rpc::splice_reply(builder, *region_, static_cast<std::size_t>(index), *response_->velk, false);
}

// Throws on the first entry that fails, but only after the entries before it have been applied to
// the function. apply turns that exception into a report.
void RPCNodeTransform::replay(builder::StructuredVELKBuilder& builder,
                              analysis::AnalysisManager& analysis_manager,
                              const json& sequence) {
    if (!sequence.is_array()) throw std::runtime_error("Transformation data must be an array.");
    // An empty sequence is a success without any change, and apply reports it as applied.
    if (sequence.empty()) return;
    // The cheaper route when the caller prepared the nest: the function is not replayed on at all,
    // it just receives the finished children.
    if (alone_ != nullptr && alone_->holds(region_->element_id())) {
        replay_alone(builder, analysis_manager, sequence);
        return;
    }
    // An id outside the nest is looked for in the user's function, which the copy lacks.
    const auto replay_entry = [&builder](builder::StructuredVELKBuilder& b,
                                         analysis::AnalysisManager& m, const scf::Sequence& region,
                                         const json& entry) {
        // The region is a parameter because the same entry is checked twice, first against the
        // copy's root and later against the nest in the function, each time as the earlier entries
        // left it.
        check_confined(builder, region, entry);
        // Wrapped in an array of one, so that entries succeed or fail one at a time and can be
        // counted.
        Replayer().replay(b, m, json::array({entry}), false, 0);
    };
    // On a copy of the cut-out first: an entry that stops midway (no id left for a new
    // element, say) would leave the nest half rewritten. The function gets the entries the copy
    // took, which apply to it as they did to the copy; the first that failed is reported as
    // before. The copy holds the nest alone, so trying costs the nest, not the function.
    std::size_t taken = 0;
    std::optional<std::string> failure;
    if (!sequence.empty()) {
        const std::unique_ptr<StructuredVELK> copy = cut_->clone();
        builder::StructuredVELKBuilder copy_builder(*copy);
        analysis::AnalysisManager copy_manager(*copy);
        try {
            for (const json& entry : sequence) {
                replay_entry(copy_builder, copy_manager, copy->root(), entry);
                // Counted only after the entry went through. If the third of five entries throws,
                // taken is 2, the function gets the first two, and the third's message is thrown
                // at the end.
                ++taken;
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    for (std::size_t k = 0; k < taken; ++k) {
        replay_entry(builder, analysis_manager, *region_, sequence[k]);
    }
    if (failure) throw std::runtime_error(*failure);
}

// Works in two rounds on copies. The first finds how many entries go through, the second replays
// exactly those on a fresh copy, whose children then replace the nest's. The function is not
// changed until the second round has succeeded.
void RPCNodeTransform::replay_alone(builder::StructuredVELKBuilder& builder,
                                    analysis::AnalysisManager& analysis_manager,
                                    const json& sequence) {
    StructuredVELK& function = builder.subject();
    // The entries on a copy of the nest alone; an id outside it is looked for in the function.
    const auto replay_on_copy = [&](std::size_t count, std::optional<std::string>* failure) {
        // Only the containers the nest names: copying every container would cost the function.
        std::unique_ptr<StructuredVELK> copy = alone_->copy(function, *region_);
        // Names recorded before any entry runs; whatever the copy holds beyond them afterwards was
        // added by the entries and must be declared in the function.
        std::set<std::string> before;
        for (const auto& [name, type] : copy->containers()) before.insert(name);
        builder::StructuredVELKBuilder copy_builder(*copy);
        // The assumptions of the function's manager are handed on, so that analyses of the copy
        // can rest on the same ones.
        analysis::AnalysisManager copy_manager(*copy, analysis_manager.additional_assumptions());
        // The wrapping Sequence has the same element id in the copy as in the function, which is
        // also what lets the entries' ids resolve there.
        auto& copy_region = dynamic_cast<scf::Sequence&>(
            *copy_builder.find_element_by_id(region_->element_id()));
        // Declared outside the try block because the count is still needed after an entry has
        // thrown.
        std::size_t taken = 0;
        try {
            for (; taken < count; ++taken) {
                // The copy's region decides what lies inside the nest, while builder still refers
                // to the whole function, so an id of another nest is recognised and rejected.
                check_confined(builder, copy_region, sequence[taken]);
                Replayer().replay(copy_builder, copy_manager, json::array({sequence[taken]}), false,
                                  0);
            }
        } catch (const std::exception& error) {
            // The second round passes null: its entries have already gone through once, so a
            // failure there is unexpected and leaves replay_alone before the function is touched.
            if (failure == nullptr) throw;
            *failure = error.what();
        }
        // The region pointer stays valid although the copy is moved, since moving a unique_ptr
        // does not move the object it owns.
        return std::make_tuple(std::move(copy), &copy_region, taken, std::move(before));
    };
    // An entry that stops midway leaves its copy half rewritten: the entries that went through
    // are replayed again on a fresh copy, which is spliced in.
    std::optional<std::string> failure;
    // Only the count is kept; the first copy, perhaps half rewritten, is destroyed at the end of
    // this statement.
    std::size_t taken = std::get<2>(replay_on_copy(sequence.size(), &failure));
    // With no entry taken, the function, its counter and its analyses stay as they were.
    if (taken > 0) {
        auto [copy, copy_region, done, before] = replay_on_copy(taken, nullptr);
        // A container the entries added may share its name with one of the function the copy
        // lacks (another nest's tile variable): it takes a name of its own.
        builder::StructuredVELKBuilder copy_builder(*copy);
        // Collected into a list first, because the renaming below changes the container table that
        // this loop iterates over.
        std::vector<std::string> added;
        for (const auto& [name, type] : copy->containers()) {
            if (!before.contains(name)) added.push_back(name);
        }
        // Taken by value, so name can be switched to the fresh name without touching the list.
        for (std::string name : added) {
            if (function.exists(name)) {
                std::string fresh;
                // The new name must be free in both the function and the copy. If the function has
                // "t" and "t_0", an added "t" tries "t_0", finds it taken and becomes "t_1".
                for (std::size_t i = 0; fresh.empty() || function.exists(fresh) || copy->exists(fresh);
                     ++i) {
                    fresh = name + "_" + std::to_string(i);
                }
                // Renamed in the copy while the children are still there, so that they arrive in
                // the function already using the new name.
                copy_builder.rename_container(name, fresh);
                name = fresh;
            }
            builder.add_container(name, copy->type(name), false, false);
        }
        // The containers are declared by now, so the children moved in find theirs. The loop node_
        // refers to is among the children removed here, so later steps must not rely on node_;
        // to_json reads none of it.
        builder.remove_children(*region_);
        builder.move_children(*copy_region, *region_, 0);
        // The moved elements keep the ids they got in the copy, so the counter must not fall
        // behind either side: with the function at 120 and the copy at 127 it becomes 127.
        builder.set_element_counter(std::max(function.element_counter(), copy->element_counter()));
        // Results computed earlier describe the children that were just removed.
        analysis_manager.invalidate_all();
    }
    // Thrown last, so that the entries that succeeded are already in the function when the failing
    // one is reported.
    if (failure) throw std::runtime_error(*failure);
}

// Reads response_ without a check, so it may be called only while an accepted reply is held. A
// speedup that is still NaN becomes null when nlohmann::json writes the description out as text.
void RPCNodeTransform::to_json(json& description) const {
    description["transformation_type"] = name();
    json parameters = {{"target", target_},
                       {"category", category_},
                       {"speedup", response_->speedup},
                       {"vector_distance", response_->vector_distance}};
    if (response_->region_id) parameters["region_id"] = *response_->region_id;
    description["parameters"] = std::move(parameters);
}

void RPCNodeTransform::print_transformation_sequence(const json& sequence) const {
    // Null, an empty array and an empty object all mean that the service had nothing to propose.
    if (sequence.is_null() || (sequence.is_array() && sequence.empty()) ||
        (sequence.is_object() && sequence.empty())) {
        std::cerr << "Nothing to tune, code already optimized" << std::endl;
        return;
    }
    const auto print_entry = [](const json& entry) {
        std::cout << "\t" << entry.at("transformation_type").get<std::string>();
        if (entry.is_object() && entry.contains("parameters")) {
            const json& parameters = entry.at("parameters");
            std::cout << " (";
            if (parameters.is_array()) {
                for (std::size_t i = 0; i < parameters.size(); ++i) {
                    // Each value is followed by a separator, the last one too, and dump keeps the
                    // quotes of strings: the parameters [32, "x"] print as (0=32, 1="x", ).
                    std::cout << i << "=" << parameters[i].dump() << ", ";
                }
            } else if (parameters.is_object()) {
                for (const auto& [key, value] : parameters.items()) {
                    std::cout << key << "=" << value.dump() << ", ";
                }
            }
            std::cout << ")";
        }
        std::cout << "\n";
    };
    if (sequence.is_array() || sequence.is_object()) {
        // Iterating over a JSON object yields its values, so an object that maps keys to entries
        // prints the entries without their keys.
        for (const json& entry : sequence) print_entry(entry);
    } else {
        print_entry(sequence);
    }
}

// Takes the request by value and so frees the cut-out when it returns. The outcomes handled here
// come back as a failure text in the variant.
rpc::RpcQueryResult RPCNodeTransform::query_rpc_server(rpc::RpcOptRequest request,
                                                        const rpc::RpcContext& context) {
    // Declared outside the try block, because the handle is needed until the transfer has
    // finished.
    rpc::CurlHandle handle;
    try {
        handle = rpc::make_curl_handle();
    } catch (const std::runtime_error&) {
        std::cerr << "[ERROR] Could not initialize CURL!" << std::endl;
        return std::string("CurlInit");
    }
    rpc::CurlHeaderList headers;
    rpc::append_header_line(headers, "Content-Type: application/json");
    for (const auto& [header, value] : context.get_auth_headers()) {
        rpc::append_header_line(headers, header + ": " + value);
    }

    json body;
    body["category"] = request.category;
    body["loop_info"] = loop_info_to_json(request.loop_info);
    body["target"] = request.target;
    body["velk"] = serializer::JSONSerializer().serialize(*request.velk, nullptr, nullptr);

    const HttpResult result =
        post_json(handle.get(), context.get_remote_address(), body.dump(), headers.get());
    // The body is read before the transfer code and status are judged, so the service's own words
    // win: status 500 with {"error": "busy"} yields "busy", while status 500 with {} yields "HTTP
    // status 500".
    rpc::RpcQueryResult parsed = parse_rpc_response(result);
    // A reply that did not arrive whole, or with an unsuccessful status, is not applied; a
    // failure text the body gave stays.
    if (std::holds_alternative<std::unique_ptr<rpc::RpcOptResponse>>(parsed)) {
        // Judged before the status, since a transfer can break off after a successful status line
        // has already arrived.
        if (result.curl_code != 0) {
            std::cerr << "[ERROR] RPC optimization transfer failed: " << result.error << std::endl;
            return std::string("InvalidJsonResp");
        }
        if (result.response_code < 200 || result.response_code > 299) {
            const std::string failure = "HTTP status " + std::to_string(result.response_code);
            std::cerr << "[ERROR] RPC optimization reply not applied: " << failure << std::endl;
            return failure;
        }
    }
    return parsed;
}

// The two try blocks keep two cases apart: a body that is not acceptable JSON, and JSON whose
// members are missing or have the wrong type.
rpc::RpcQueryResult RPCNodeTransform::parse_rpc_response(const HttpResult& result) {
    auto response = std::make_unique<rpc::RpcOptResponse>();
    json value;
    try {
        value = serializer::reading::parse_nested_at_most(result.body, max_reply_nesting);
    } catch (const std::exception& error) {
        std::cerr << "[ERROR] RPC optimization response failed to parse: " << error.what()
                  << std::endl;
        return std::string("InvalidJsonResp");
    }
    try {
        // Valid JSON of another kind, such as [] or 3, gives an empty response and no failure
        // text; can_be_applied then finds no result in it.
        if (!value.is_object()) return response;
        // An "error" member ends the reading even when a result stands beside it. If it is not a
        // string, the conversion throws and the text becomes "RpcRespParseError".
        if (value.contains("error")) return value.at("error").get<std::string>();
        if (value.contains("velk_result")) {
            json document = value.at("velk_result").at("velk");
            response->velk = serializer::JSONSerializer().deserialize(document);
        }
        if (value.contains("local_replay")) {
            // Stored as it came, whatever its type; refusal limits its length, and replay insists
            // on an array.
            response->sequence = value.at("local_replay").at("sequence");
        }
        // Metadata may be missing or of another kind without harm, but a member that is present
        // must have the right type: a null speedup throws and costs the whole reply, including its
        // function or sequence.
        if (auto metadata = value.find("metadata"); metadata != value.end() && metadata->is_object()) {
            if (metadata->contains("region_id")) {
                response->region_id = metadata->at("region_id").get<std::string>();
            }
            if (metadata->contains("speedup")) {
                response->speedup = metadata->at("speedup").get<double>();
            }
            if (metadata->contains("vector_distance")) {
                response->vector_distance = metadata->at("vector_distance").get<double>();
            }
        }
        return response;
    } catch (const std::exception& error) {
        std::cerr << "[ERROR] Failed to parse RPC optimization response: " << error.what()
                  << std::endl;
        return std::string("RpcRespParseError");
    }
}

}  // namespace velk::transformations
