/*
 * Connects the CUDA back end to the process-wide registries through which code generation and
 * serialization find their handlers. Maps are found by the name of their schedule type, library
 * nodes by their node code and, for the BLAS nodes, also by implementation type. Nothing here
 * generates code; the entries only say which dispatcher or serializer to build when a matching map
 * or node turns up.
 */
#include "targets/cuda/register_cuda_plugin.h"

#include <memory>

#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/dispatchers/map_dispatcher_registry.h"
#include "library_nodes/library_node_registration.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "serializer/library_node_serializer_registry.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/cuda/cuda_data_offloading_node_dispatcher.h"
#include "targets/cuda/cuda_data_offloading_node_serializer.h"
#include "targets/cuda/cuda_map_dispatcher.h"
#include "targets/cuda/dot_node_dispatcher_cublas.h"
#include "targets/cuda/gemm_node_dispatcher_cublas.h"
#include "targets/cuda/schedule_type_cuda.h"

namespace velk::cuda {

// Takes the registry as an argument, so it can fill any instance; register_cuda_plugin hands it
// the shared one.
void register_cuda_serializers(serializer::LibraryNodeSerializerRegistry& registry) {
    library_nodes::register_serializer<CUDADataOffloadingNodeSerializer>(
        registry, LibraryNodeType_CUDAOffloading);
}

void register_cuda_plugin() {
    // The key is the same string that a map's schedule type carries, so both sides take it from
    // ScheduleType_CUDA::value(). The lambda captures nothing and builds a new dispatcher for each
    // map it is given.
    codegen::MapDispatcherRegistry::instance().register_map_dispatcher(
        ScheduleType_CUDA::value(),
        [](codegen::LanguageExtension& language_extension, StructuredVELK& function,
           analysis::AnalysisManager& analysis_manager, structured_control_flow::Map& map,
           codegen::InstrumentationPlan& instrumentation_plan,
           codegen::ArgCapturePlan& arg_capture_plan) -> std::unique_ptr<codegen::NodeDispatcher> {
            return std::make_unique<CUDAMapDispatcher>(language_extension, function,
                                                       analysis_manager, map, instrumentation_plan,
                                                       arg_capture_plan);
        });
    auto& dispatchers = codegen::LibraryNodeDispatcherRegistry::instance();
    // No implementation type is named, unlike for the BLAS nodes below: this node code belongs to
    // CUDA alone.
    library_nodes::register_dispatcher<CUDADataOffloadingNodeDispatcher, data_flow::LibraryNode>(
        dispatchers, LibraryNodeType_CUDAOffloading);
    register_cuda_serializers(serializer::LibraryNodeSerializerRegistry::instance());

    using math::blas::DotNode;
    using math::blas::GEMMNode;
    using math::blas::LibraryNodeType_DOT;
    using math::blas::LibraryNodeType_GEMM;
    // DOT and GEMM are not tied to one back end, so the implementation type in the key selects the
    // variant. The pairing must hold: the variant without transfers passes its operands to cuBLAS
    // as device addresses, while the one with transfers reads them as host memory.
    library_nodes::register_dispatcher<blas::DotNodeDispatcher_CUBLASWithTransfers, DotNode>(
        dispatchers, LibraryNodeType_DOT, data_flow::ImplementationType_CUBLASWithTransfers);
    library_nodes::register_dispatcher<blas::DotNodeDispatcher_CUBLASWithoutTransfers, DotNode>(
        dispatchers, LibraryNodeType_DOT, data_flow::ImplementationType_CUBLASWithoutTransfers);
    library_nodes::register_dispatcher<blas::GEMMNodeDispatcher_CUBLASWithTransfers, GEMMNode>(
        dispatchers, LibraryNodeType_GEMM, data_flow::ImplementationType_CUBLASWithTransfers);
    library_nodes::register_dispatcher<blas::GEMMNodeDispatcher_CUBLASWithoutTransfers,
                                       GEMMNode>(
        dispatchers, LibraryNodeType_GEMM, data_flow::ImplementationType_CUBLASWithoutTransfers);
}

}  // namespace velk::cuda
