#pragma once

// The emitter of a "CUDA" map. The outermost CUDA map of a nest becomes a kernel
// ("__tovan_kernel_<function>_<id>") in a snippet file of its own ("kernel_<function>_<id>.cu"),
// declared among the globals of the main source and launched at the map's place; the grid and
// block sizes come from the CUDA maps nested in it, one per axis. A CUDA map inside a kernel is
// written inline, under the guard of its axis. Every name the kernel and its launch declare for
// themselves carries the reserved prefix, outside the "__tovan_cuda_" family of device copies.
//
// Index variables are 64-bit ((long long)blockIdx.x * blockDim.x + threadIdx.x), so extents of
// 2^31 and beyond do not wrap. The Y and Z grid sizes are capped at 65,535 blocks and the maps on
// those axes loop by gridDim x blockDim, so every iteration runs once whatever the extent. A
// kernel local's allocation and release both stand inside the guard, and a failed device
// allocation traps, which the host reports through the status query. The launch is a device
// step: skipped after an earlier failure, its cudaGetLastError kept as the call's status.

#include <string>
#include <vector>

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"
#include "symbolic/symbolic.h"
#include "targets/cuda/schedule_type_cuda.h"

namespace velk::cuda {

class CUDAMapDispatcher : public codegen::NodeDispatcher {
public:
    CUDAMapDispatcher(codegen::LanguageExtension& language_extension, StructuredVELK& function,
                      analysis::AnalysisManager& analysis_manager, structured_control_flow::Map& map,
                      codegen::InstrumentationPlan& instrumentation_plan,
                      codegen::ArgCapturePlan& arg_capture_plan);

    void dispatch_node(codegen::PrettyPrinter& main_stream, codegen::PrettyPrinter& globals_stream,
                       codegen::CodeSnippetFactory& snippets) override;
    // The map as a "CUDA" region, with the metric "flop" when its count can be printed.
    codegen::InstrumentationInfo instrumentation_info() const override;

    // "__global__ void KERNEL(D1, D2)", the line not ended.
    void dispatch_header(codegen::PrettyPrinter& stream, const std::string& kernel_name,
                         const std::vector<std::string>& parameter_declarations);
    // The head, the opening brace, the six axis lines and the induction variables by axis.
    void dispatch_kernel_preamble(codegen::PrettyPrinter& stream, const std::string& kernel_name,
                                  const symbolic::SymbolSet& x_indvars,
                                  const symbolic::SymbolSet& y_indvars,
                                  const symbolic::SymbolSet& z_indvars,
                                  const std::vector<std::string>& parameter_declarations);
    // The host's launch block.
    void dispatch_kernel_call(codegen::PrettyPrinter& stream, const std::string& kernel_name,
                              const symbolic::Expression& grid_x,
                              const symbolic::Expression& grid_y,
                              const symbolic::Expression& grid_z,
                              const symbolic::Expression& block_x,
                              const symbolic::Expression& block_y,
                              const symbolic::Expression& block_z,
                              const std::vector<std::string>& arguments);
    // The kernel locals (outermost map only), the guard and the map's body.
    void dispatch_kernel_body(codegen::CodeSnippetFactory& snippets, codegen::PrettyPrinter& stream,
                              const symbolic::Symbol& indvar,
                              const std::vector<std::string>& locals,
                              const symbolic::Expression& bound);

    // The kernel-nest questions, asked of the map this dispatcher emits.
    // Whether no loop around the map, however far out, is a CUDA map.
    bool is_outermost_cuda_map(analysis::AnalysisManager& analysis_manager) const;
    // The induction variables of the CUDA maps on that axis in the map's subtree, itself included.
    symbolic::SymbolSet get_indvars(analysis::AnalysisManager& analysis_manager,
                                    CUDADimension dimension) const;
    // The iteration count of the axis (1 when no map of the subtree runs on it). Throws
    // InvalidVELKException for a map in the subtree scheduled neither "CUDA" nor "SEQUENTIAL",
    // and for the axis's map not starting at 0 ("Init is not zero"), not stepping by 1 ("Stride
    // is not one") or without canonical bound ("Canonical bound is null").
    symbolic::Expression find_nested_cuda_iterations(analysis::AnalysisManager& analysis_manager,
                                                     CUDADimension dimension) const;
    // The block size of the axis (1 when no map runs on it). Throws InvalidVELKException when an
    // axis occurs twice on one chain of nested maps ("Nested map in CUDA kernel has repeated X
    // dimension") or as find_nested_cuda_iterations for a map scheduled otherwise.
    symbolic::Expression find_nested_cuda_blocksize(analysis::AnalysisManager& analysis_manager,
                                                    CUDADimension dimension) const;
    // Every thread of an axis runs the whole body of the CUDA map around its map, so a CUDA map
    // in the subtree must be that whole body, as the scheduler makes them: anything beside it
    // would run once per thread of the axis. Throws InvalidVELKException "Nested map with
    // element ID <id> takes a CUDA axis but is not the whole body of a CUDA map" for the first
    // that is not (cuda_map_dispatcher_test: "NestsTheEmitterRefuses").
    void check_nested_axes(analysis::AnalysisManager& analysis_manager) const;

    // Grid sizes on Y and Z stay within what a launch accepts on those axes.
    static constexpr long long kMaxGridYZ = 65535;

private:
    structured_control_flow::Map& map_;
};

}  // namespace velk::cuda
