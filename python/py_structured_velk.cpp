/*
 * Holds one finished function for Python and runs whole-function operations on it: reading,
 * expanding, simplifying, normalizing, scheduling, writing and reporting. Both readers parse the
 * text to JSON and pass it through one deserializer. A changing operation takes the function
 * through edit(), which counts a revision, then builds a local builder and analysis manager over
 * it and hands both to its passes. Undoing a failed call is left to the caller, which takes a
 * checkpoint first and gives it to rollback.
 */
#include "python/py_structured_velk.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/loop_report.h"
#include "ir/name_rules.h"
#include "passes/dead_data_elimination.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "passes/scheduler/cuda_scheduler.h"
#include "passes/scheduler/highway_scheduler.h"
#include "passes/scheduler/omp_scheduler.h"
#include "passes/scheduler/outer_map_rewrite.h"
#include "passes/simplify.h"
#include "passes/stride_minimization.h"
#include "passes/symbol_propagation.h"
#include "remote/masked_address.h"
#include "remote/rpc_loop_opt.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "targets/cuda/cuda_library_node_rewriter.h"

namespace velk::python {

namespace {

std::unique_ptr<StructuredVELK> deserialize(nlohmann::json& document) {
    serializer::JSONSerializer serializer;
    return serializer.deserialize(document);
}

} // namespace

void check_file_safe_name(const std::string& name) {
    // A null result means the name is acceptable; otherwise it is the phrase that completes the
    // message.
    if (const char* problem = function_name_problem(name)) {
        throw std::invalid_argument("Function name " + std::string(problem) + ": " + name);
    }
}

void check_known_target(const std::string& target) {
    if (target != "none" && target != "sequential" && target != "openmp" && target != "cuda") {
        throw std::invalid_argument("Unknown target: \"" + target +
                                    "\" (known: none, sequential, openmp, cuda)");
    }
}

void PyStructuredVELK::rollback(const FunctionSnapshot& checkpoint) {
    // Counted before the restore, so analyses become stale even when the restore throws halfway.
    ++revision_;
    checkpoint.restore(*function_);
}

PyStructuredVELK::PyStructuredVELK(std::unique_ptr<StructuredVELK> function)
    : function_(std::move(function)) {}

PyStructuredVELK PyStructuredVELK::from_file(const std::string& file_path) {
    std::ifstream file(file_path, std::ios::binary);
    if (!file.is_open()) throw std::runtime_error("Failed to open VELK file: " + file_path);
    // The whole file is one document, as for parse: text after it is refused, not ignored.
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // parse_whole gets the complete text, so a file and a string holding the same text are
    // accepted or refused alike.
    nlohmann::json document = serializer::reading::parse_whole(text);
    return PyStructuredVELK(deserialize(document));
}

PyStructuredVELK PyStructuredVELK::parse(const std::string& velk_text) {
    nlohmann::json document = serializer::reading::parse_whole(velk_text);
    return PyStructuredVELK(deserialize(document));
}

void PyStructuredVELK::validate() const { function_->validate(); }

void PyStructuredVELK::expand() {
    // The revision is counted before the first pass runs, so a pass that throws cannot leave
    // cached analyses looking current.
    StructuredVELK& function = edit();
    builder::StructuredVELKBuilder builder(function);
    analysis::AnalysisManager analysis_manager(function);
    passes::Pipeline expansion = passes::Pipeline::expansion();
    expansion.run(builder, analysis_manager);
}

void PyStructuredVELK::simplify() {
    StructuredVELK& function = edit();
    builder::StructuredVELKBuilder builder(function);
    analysis::AnalysisManager analysis_manager(function);
    passes::simplify(builder, analysis_manager);
}

void PyStructuredVELK::normalize() {
    StructuredVELK& function = edit();
    builder::StructuredVELKBuilder builder(function);
    analysis::AnalysisManager analysis_manager(function);
    passes::Pipeline pipeline("Loop Normalization");
    using Distribution = passes::normalization::PerfectLoopDistribution;
    // Registration order is run order: loops are distributed into perfect nests before strides are
    // minimized.
    pipeline.register_pass(std::make_unique<passes::VisitorPass<Distribution>>());
    pipeline.register_pass(std::make_unique<passes::normalization::StrideMinimization>());
    pipeline.run(builder, analysis_manager);
}

void PyStructuredVELK::schedule(const std::string& target, const std::string& category,
                                const passes::rpc::RpcContext* remote_context) {
    // Both early exits come before edit(), so an unknown target or "none" counts no revision here.
    check_known_target(target);
    if (target == "none") return;
    StructuredVELK& function = edit();
    builder::StructuredVELKBuilder builder(function);
    analysis::AnalysisManager analysis_manager(function);
    if (target == "cuda") {
        // No clean-up and no remote tuning for this target; a context is not used.
        passes::scheduler::CUDAScheduler().run(builder, analysis_manager, false);
        // Runs after the scheduler, because which BLAS nodes lie outside kernels is settled only
        // once the kernels exist.
        passes::VisitorPass<cuda::CudaLibraryNodeRewriter>().run(builder, analysis_manager,
                                                                 false);
        return;
    }
    // Tuning comes before the clean-up, so what the service changes is also cleaned and scheduled
    // below. A null context skips it.
    if (remote_context != nullptr) {
        std::cout << "Running RPC Loop Optimization for target: " << target
                  << ", category: " << category << " on "
                  << passes::rpc::masked_address(remote_context->get_remote_address())
                  << std::endl;
        passes::rpc::RpcLoopOpt(*remote_context, target, category, false)
            .run(builder, analysis_manager, false);
    }
    // Propagation goes first, since replacing a symbol can leave data unread, which the
    // eliminations after it can then drop.
    passes::SymbolPropagation().run(builder, analysis_manager, false);
    passes::DeadDataElimination().run(builder, analysis_manager, false);
    passes::Pipeline::dead_code_elimination().run(builder, analysis_manager);
    if (target == "openmp") {
        passes::scheduler::OuterMapRewrite().run(builder, analysis_manager, false);
        passes::scheduler::OMPScheduler().run(builder, analysis_manager, false);
    }
    // Reached for "sequential" and "openmp" only; for "openmp" the outer maps have already been
    // given to threads.
    passes::scheduler::HighwayScheduler().run(builder, analysis_manager, false);
}

void PyStructuredVELK::dump(const std::string& path) {
    const std::string& name = function_->name();
    // Checked before any folder is created or metadata set, so a refused name leaves no trace.
    check_file_safe_name(name);

    const std::filesystem::path folder(path);
    std::filesystem::create_directories(folder);
    const std::filesystem::path velk_file = folder / (name + ".json");
    StructuredVELK& function = edit();
    // Set before serializing, so the document carries its own paths. For folder "out" and name "f"
    // these are out/f.json, out/arg_captures, out/f.npz and out/f.opt_report.json.
    function.add_metadata("velk_file", velk_file.string());
    function.add_metadata("arg_capture_path", (folder / "arg_captures").string());
    function.add_metadata("features_file", (folder / (name + ".npz")).string());
    function.add_metadata("opt_report_file", (folder / (name + ".opt_report.json")).string());

    serializer::JSONSerializer serializer;
    const nlohmann::json document = serializer.serialize(function, nullptr, nullptr);
    const std::string text = document.dump(2);

    // Written beside the document and renamed over it: a full disk or a file-size limit must
    // leave the earlier document (or none), never a truncated one under the final name.
    const std::filesystem::path partial =
        folder / (name + ".json." + std::to_string(::getpid()) + ".partial");
    // The process id in the name keeps two processes writing the same function apart, and
    // truncation clears a leftover partial file.
    std::ofstream file(partial, std::ios::out | std::ios::trunc);
    if (!file.is_open()) throw std::runtime_error("Failed to open file: " + partial.string());
    file << text;
    // Closing flushes the buffer, so a write error may show only now; the stream must be tested
    // after this, not before.
    file.close();
    std::error_code error;
    if (!file) {
        std::filesystem::remove(partial, error);
        throw std::runtime_error("Failed to write file: " + velk_file.string());
    }
    std::filesystem::rename(partial, velk_file, error);
    if (error) {
        // A second code keeps the result of the removal from replacing the rename error reported
        // below.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw std::runtime_error("Failed to write file: " + velk_file.string() + ": " +
                                 error.message());
    }
}

std::string PyStructuredVELK::metadata(const std::string& key) const {
    const auto& entries = function_->metadata();
    auto it = entries.find(key);
    return it == entries.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::size_t>> PyStructuredVELK::loop_report() {
    // Takes the function directly instead of through edit(): a report changes nothing, so cached
    // analyses stay current.
    builder::StructuredVELKBuilder builder(*function_);
    analysis::AnalysisManager analysis_manager(*function_);
    codegen::LoopReport report(builder, analysis_manager);
    report.visit();
    // Copied out because the report object ends with this call.
    return {report.report().begin(), report.report().end()};
}

} // namespace velk::python
