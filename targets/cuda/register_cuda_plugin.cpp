#include "targets/cuda/register_cuda_plugin.h"

#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "library_nodes/library_node_registration.h"
#include "serializer/library_node_serializer_registry.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/cuda/cuda_data_offloading_node_dispatcher.h"
#include "targets/cuda/cuda_data_offloading_node_serializer.h"

namespace velk::cuda {

void register_cuda_serializers(serializer::LibraryNodeSerializerRegistry& registry) {
    library_nodes::register_serializer<CUDADataOffloadingNodeSerializer>(
        registry, LibraryNodeType_CUDAOffloading);
}

void register_cuda_plugin() {
    auto& dispatchers = codegen::LibraryNodeDispatcherRegistry::instance();
    library_nodes::register_dispatcher<CUDADataOffloadingNodeDispatcher, data_flow::LibraryNode>(
        dispatchers, LibraryNodeType_CUDAOffloading);
    register_cuda_serializers(serializer::LibraryNodeSerializerRegistry::instance());
}

}  // namespace velk::cuda
