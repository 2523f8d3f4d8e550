/*
 * Looks for a reason why a Map cannot run as a CUDA kernel and returns the first one found as a
 * phrase for a message. The region's arguments and locals are tested first, then the step and the
 * bound, and last the body, which is walked recursively. The helpers share one convention: an
 * empty string means no objection, and the caller passes a non-empty one straight up.
 */
#include "targets/cuda/cuda_kernel_shape.h"

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/loop_analysis.h"
#include "ir/function.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/while.h"
#include "library_nodes/data_flow/call_node.h"
#include "library_nodes/data_flow/invoke_node.h"
#include "targets/offloading/data_offloading_node.h"

namespace velk::cuda {

namespace scf = structured_control_flow;

namespace {

// Library nodes whose implementation runs on the host only.
std::string host_node(const data_flow::LibraryNode& node) {
    // BLAS and cuBLAS nodes are known by their implementation type, so the same library node can
    // pass under another implementation. Calls, invokes and offloading nodes are known by their
    // class and are refused whatever implementation they carry.
    const auto& implementation = node.implementation_type();
    const bool host_implementation =
        implementation == data_flow::ImplementationType_BLAS ||
        implementation == data_flow::ImplementationType_CUBLASWithTransfers ||
        implementation == data_flow::ImplementationType_CUBLASWithoutTransfers;
    if (host_implementation || dynamic_cast<const data_flow::CallNode*>(&node) != nullptr ||
        dynamic_cast<const data_flow::InvokeNode*>(&node) != nullptr ||
        dynamic_cast<const offloading::DataOffloadingNode*>(&node) != nullptr) {
        return "its body calls the host (" + node.toStr() + ")";
    }
    return "";
}

std::string half_precision(const Function& function, const std::string& name) {
    const types::PrimitiveType kind = function.type(name).primitive_type();
    if (kind == types::PrimitiveType::Half || kind == types::PrimitiveType::BFloat) {
        return "it uses half-precision data (" + name + ")";
    }
    return "";
}

// Walks depth first in program order, so the reason returned belongs to the first obstacle in the
// text. A node kind that none of the casts match is accepted, so a new kind that can hold other
// nodes needs its own case here.
std::string body_refusal(scf::ControlFlowNode& node) {
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        for (const data_flow::LibraryNode* library_node : block->dataflow().library_nodes()) {
            if (std::string reason = host_node(*library_node); !reason.empty()) return reason;
        }
        return "";
    }
    if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            if (std::string reason = body_refusal(sequence->at(i).first); !reason.empty()) {
                return reason;
            }
        }
        return "";
    }
    if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        // Each branch is checked, since which one a thread takes is known only at run time.
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            if (std::string reason = body_refusal(if_else->at(i).first); !reason.empty()) {
                return reason;
            }
        }
        return "";
    }
    // This test has to come before the general loop case: a sequential map falls through to it and
    // has its body checked there. A nested map already scheduled for CUDA is refused here too.
    if (auto* map = dynamic_cast<scf::Map*>(&node)) {
        if (map->schedule_type().value() != scf::ScheduleType_Sequential::value()) {
            return "its body holds a map scheduled " + map->schedule_type().value();
        }
    }
    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) return body_refusal(loop->root());
    if (auto* loop = dynamic_cast<scf::While*>(&node)) return body_refusal(loop->root());
    return "";
}

}  // namespace

std::string cuda_kernel_refusal(const Function& function, scf::Map& map,
                                analysis::AnalysisManager& analysis_manager) {
    auto& arguments_analysis = analysis_manager.get<analysis::ArgumentsAnalysis>();
    for (const auto& [name, argument] : arguments_analysis.arguments(analysis_manager, map)) {
        if (!argument.is_scalar && !argument.is_ptr) {
            return "argument " + name + " is neither a scalar nor a pointer";
        }
        if (std::string reason = half_precision(function, name); !reason.empty()) return reason;
    }
    // Locals are tested as well as arguments, because a half-precision value used only inside the
    // region never shows up as an argument.
    for (const std::string& name : arguments_analysis.locals(analysis_manager, map)) {
        if (std::string reason = half_precision(function, name); !reason.empty()) return reason;
    }
    const symbolic::Expression stride = analysis::LoopAnalysis::stride(&map);
    if (stride.is_null() || !symbolic::eq(stride, symbolic::one())) return "its step is not 1";
    auto& assumptions = analysis_manager.get<analysis::AssumptionsAnalysis>();
    if (analysis::LoopAnalysis::canonical_bound(&map, assumptions).is_null()) {
        return "its condition has no canonical bound";
    }
    // The walk starts at the map's root and not at the map, so the map's own schedule is not
    // judged. Passing the map itself would refuse one that is already scheduled for CUDA.
    return body_refusal(map.root());
}

}  // namespace velk::cuda
