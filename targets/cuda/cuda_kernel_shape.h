#pragma once

// Whether a Map can become (part of) a CUDA kernel as the kernel emitter writes one: every
// argument of its region is a scalar, a pointer or an array (a kernel parameter), the
// induction variable steps by 1 up to a canonical bound (the thread index and its guard), and
// the body stays on the device: no library node that calls the host (a "BLAS" or cuBLAS
// implementation, a call, an invoke, an offloading node) and no map scheduled otherwise than
// "SEQUENTIAL" (cuda_transform_test: "RefusesWhatTheKernelCannotRun"). Half and bfloat16 data
// stay on the host: the toolkit's compiler refuses the kinds the generated code spells them with.

#include <string>

namespace velk {
class Function;
namespace analysis {
class AnalysisManager;
}
namespace structured_control_flow {
class Map;
}

namespace cuda {

// The first reason the map cannot run in a kernel, or "".
std::string cuda_kernel_refusal(const Function& function, structured_control_flow::Map& map,
                                analysis::AnalysisManager& analysis_manager);

}  // namespace cuda
}  // namespace velk
