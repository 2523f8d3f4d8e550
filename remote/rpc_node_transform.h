#pragma once

// Lets the remote tuning service rewrite one outermost loop nest. can_be_applied wraps the nest
// in a Sequence of its own, cuts that out, posts it with the nest's summary and keeps the reply
// once it passed every check (returned_function_check.h, the sequence cap); apply splices the
// returned function in place of the nest (its elements take fresh ids of the function) or
// replays the returned sequence, entry by entry, each confined to the nest.
//
// Progress goes to standard output, failures to standard error with "[ERROR] ".

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/loop_info.h"
#include "ir/assignments.h"
#include "remote/returned_function_check.h"
#include "remote/rpc_context.h"
#include "remote/rpc_opt_request.h"
#include "remote/rpc_opt_response.h"
#include "transformations/transformation.h"

struct HttpResult;

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
class Sequence;
}  // namespace structured_control_flow

namespace transformations {

class NestsAlone;

class RPCNodeTransform : public Transformation {
public:
    // node, an outermost loop, and context are borrowed. loop_info is the nest's summary in
    // the function the caller started from; without it the request carries the summary of the
    // function as can_be_applied finds it. Nests wrapped for earlier requests change the visit
    // order, so a caller that offers several nests passes the summaries it recorded first.
    // cut is the document of the nest's cut-out when the caller made it (util::cutout_document,
    // node already wrapped in its sequence), so that many nests are cut out with one analysis of
    // the function; it is sent with the function's element counter at the time. alone, when it
    // holds the nest's sequence, gives the copy a returned sequence is replayed on before the
    // nest it leaves is spliced back (nests_alone.h): the replay costs the nest.
    RPCNodeTransform(structured_control_flow::ControlFlowNode& node, const std::string& target,
                     const std::string& category, const passes::rpc::RpcContext& context,
                     bool print_sequence,
                     std::optional<analysis::LoopInfo> loop_info = std::nullopt,
                     std::optional<nlohmann::json> cut = std::nullopt,
                     const NestsAlone* alone = nullptr);

    std::string name() const override { return "RPCNodeTransform"; }
    std::string get_node_id_str() const;

    // Queries the service; wraps the nest in a Sequence of its own first (also when the query
    // fails). False for a nest with side effects (nothing sent), a failed exchange and a reply
    // that is refused.
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager) override;
    // Only after a true can_be_applied. A failing replay is written to standard error and
    // reported, not thrown; entries replayed before it stay applied.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager) override;
    void to_json(nlohmann::json& description) const override;

    // One line per entry on standard output: tab, type, and " (key=value, ...)" for its
    // parameters; "Nothing to tune, code already optimized" on standard error when empty.
    void print_transformation_sequence(const nlohmann::json& sequence) const;

    // One POST; a reply with an unsuccessful status is a failure. The failure texts are
    // "CurlInit", "InvalidJsonResp", "RpcRespParseError", the reply's own "error" string and
    // "HTTP status <code>".
    static passes::rpc::RpcQueryResult query_rpc_server(passes::rpc::RpcOptRequest request,
                                                        const passes::rpc::RpcContext& context);
    // Reads only the body. A body nested deeper than a loaded document may be (two levels more,
    // for the members around the function) is refused as "InvalidJsonResp" while it is parsed.
    static passes::rpc::RpcQueryResult parse_rpc_response(const HttpResult& result);

private:
    // "" when the stored reply may be applied, else the reason.
    std::string refusal(builder::StructuredVELKBuilder& builder);
    void splice(builder::StructuredVELKBuilder& builder);
    void replay(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager, const nlohmann::json& sequence);
    void replay_alone(builder::StructuredVELKBuilder& builder,
                      analysis::AnalysisManager& analysis_manager, const nlohmann::json& sequence);

    structured_control_flow::ControlFlowNode& node_;
    std::string target_;
    std::string category_;
    const passes::rpc::RpcContext& context_;
    std::unique_ptr<passes::rpc::RpcOptResponse> response_;
    bool print_sequence_;
    std::optional<analysis::LoopInfo> loop_info_;
    // The caller's cut-out document, and a copy of the cut-out can_be_applied sent.
    std::optional<nlohmann::json> cut_document_;
    std::unique_ptr<StructuredVELK> cut_;
    const NestsAlone* alone_;

    // The Sequence wrapping the nest, the cut-out's containers and the nest's transition.
    structured_control_flow::Sequence* region_ = nullptr;
    passes::rpc::CutoutSummary cutout_;
    Assignments nest_assignments_;
};

}  // namespace transformations
}  // namespace velk
