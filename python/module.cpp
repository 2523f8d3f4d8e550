#include <pybind11/pybind11.h>

#include "codegen/dispatchers/register_default_dispatchers.h"
#include "python/bindings.h"
#include "serializer/library_node_serializer_registry.h"
#include "targets/cuda/register_cuda_plugin.h"
#include "targets/highway/highway_map_dispatcher.h"
#include "targets/openmp/omp_map_dispatcher.h"

namespace py = pybind11;

// Sub-interpreters are refused: the registries filled here are process-wide and belong to
// the interpreter that imported the module first.
PYBIND11_MODULE(_velk, module, py::multiple_interpreters::not_supported()) {
    using namespace velk;
    module.doc() = "A JIT compiler for Numpy-based Python programs targeting various hardware "
                   "backends.";

    python::register_readable_errors();

    // Every emitter and serializer is registered before any class exists.
    codegen::register_default_dispatchers();
    serializer::register_default_serializers();
    // The parallel back ends' map emitters, keyed by schedule type.
    omp::register_omp_plugin();
    highway::register_highway_plugin();
    cuda::register_cuda_plugin();

    // DebugInfo comes before the classes whose methods take DebugInfo() as a default.
    python::bind_types(module);
    python::bind_tasklet_code(module);
    python::bind_cmath_function(module);
    python::bind_analysis_manager(module);
    python::bind_replayer(module);
    python::bind_rpc_contexts(module);
    python::bind_debug_info(module);
    python::bind_structured_velk(module);
    python::bind_structured_velk_builder(module);
    python::guard_initialisation(module);
}
