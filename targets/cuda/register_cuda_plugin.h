#pragma once

namespace velk::serializer {
class LibraryNodeSerializerRegistry;
}

namespace velk::cuda {

// The JSON converter of "CUDAOffloading" nodes; also one of the serializer registry's default
// rows, so functions holding them are written, read and cloned without start-up.
void register_cuda_serializers(serializer::LibraryNodeSerializerRegistry& registry);

// Makes the CUDA back end reachable at start-up, after the CPU back ends. Keys already present
// keep their first entry, so a second call changes nothing.
void register_cuda_plugin();

}  // namespace velk::cuda
