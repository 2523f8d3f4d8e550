#pragma once

#include <pybind11/pybind11.h>

namespace velk::python {

// Each adds one group of Python names to the module. Module start-up calls them in a fixed
// order: a class is defined before any signature or default value that names it.

// PrimitiveType, Type, Scalar, Array, Pointer, Structure.
void bind_types(pybind11::module_& module);
void bind_tasklet_code(pybind11::module_& module);
void bind_cmath_function(pybind11::module_& module);
// AnalysisManager with its ten analysis handles; Replayer.
void bind_analysis_manager(pybind11::module_& module);
void bind_replayer(pybind11::module_& module);
// RpcContext, SimpleRpcContext, VantorelTransfertuningRpcContext.
void bind_rpc_contexts(pybind11::module_& module);
void bind_debug_info(pybind11::module_& module);
void bind_structured_velk(pybind11::module_& module);
void bind_structured_velk_builder(pybind11::module_& module);

// Errors whose message is not valid UTF-8 reach Python with the stray bytes escaped (\xNN),
// as the exception the binding library would give them.
void register_readable_errors();

// Run once every class is defined: an object of any class of the module that __new__ made
// without __init__ raises TypeError wherever it is used (as self or as an argument), and a
// second __init__ or __setstate__ of a live object raises TypeError instead of being ignored.
void guard_initialisation(pybind11::module_& module);

} // namespace velk::python
