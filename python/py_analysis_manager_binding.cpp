#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "python/bindings.h"
#include "python/py_analysis_manager.h"
#include "python/py_replayer.h"
#include "python/py_structured_velk.h"
#include "python/py_structured_velk_builder.h"

namespace py = pybind11;

namespace velk::python {

namespace {

// A shared pointer to an object Python owns: it holds a reference to the Python object, so
// the object lives while any copy does. Copies are released under the interpreter lock, which
// the module never gives up.
template <class T>
std::shared_ptr<T> held_from_python(T& object) {
    auto reference = std::make_shared<py::object>(
        py::cast(&object, py::return_value_policy::reference));
    return std::shared_ptr<T>(std::move(reference), &object);
}

template <class Handle>
void bind_handle(py::module_& module, const char* name) {
    const std::string text = std::string("<") + name + ">";
    py::class_<Handle, std::shared_ptr<Handle>>(module, name)
        .def("__repr__", [text](const Handle&) { return text; });
}

} // namespace

void bind_analysis_manager(py::module_& module) {
    using Manager = PyAnalysisManager;
    py::class_<Manager>(module, "AnalysisManager")
        .def(py::init([](PyStructuredVELK& velk) {
                 return std::make_unique<Manager>(held_from_python(velk));
             }),
             py::arg("velk"), "Create an AnalysisManager for the given VELK")
        .def(py::init([](PyStructuredVELKBuilder& builder) {
                 return std::make_unique<Manager>(held_from_python(builder));
             }),
             py::arg("builder"), "Create an AnalysisManager for the VELK being built")
        .def("invalidate_all", &Manager::invalidate_all, "Invalidate all cached analyses")
        .def("arguments_analysis", &Manager::arguments_analysis, "Get the ArgumentsAnalysis")
        .def("assumptions_analysis", &Manager::assumptions_analysis,
             "Get the AssumptionsAnalysis")
        .def("control_flow_analysis", &Manager::control_flow_analysis,
             "Get the ControlFlowAnalysis")
        .def("dominance_analysis", &Manager::dominance_analysis, "Get the DominanceAnalysis")
        .def("escape_analysis", &Manager::escape_analysis, "Get the EscapeAnalysis")
        .def("flop_analysis", &Manager::flop_analysis, "Get the FlopAnalysis")
        .def("loop_analysis", &Manager::loop_analysis, "Get the LoopAnalysis")
        .def("scope_analysis", &Manager::scope_analysis, "Get the ScopeAnalysis")
        .def("type_analysis", &Manager::type_analysis, "Get the TypeAnalysis")
        .def("users", &Manager::users, "Get the Users analysis")
        .def("__repr__", [](const Manager&) { return "<AnalysisManager>"; });

    // Each handle is shared by its slot and its Python object, so it stays valid after the
    // manager empties the slot, and a new handle never takes the address of a live one.
    bind_handle<PyArgumentsAnalysis>(module, "ArgumentsAnalysis");
    bind_handle<PyAssumptionsAnalysis>(module, "AssumptionsAnalysis");
    bind_handle<PyScopeAnalysis>(module, "ScopeAnalysis");
    bind_handle<PyControlFlowAnalysis>(module, "ControlFlowAnalysis");
    bind_handle<PyDominanceAnalysis>(module, "DominanceAnalysis");
    bind_handle<PyEscapeAnalysis>(module, "EscapeAnalysis");
    bind_handle<PyFlopAnalysis>(module, "FlopAnalysis");
    bind_handle<PyLoopAnalysis>(module, "LoopAnalysis");
    bind_handle<PyTypeAnalysis>(module, "TypeAnalysis");
    bind_handle<PyUsers>(module, "Users");
}

void bind_replayer(py::module_& module) {
    py::class_<PyReplayer>(module, "Replayer")
        .def(py::init<>(), "Create a Replayer")
        .def("apply", &PyReplayer::apply, py::arg("builder"), py::arg("analysis_manager"),
             py::arg("desc"),
             "Apply a transformation described by the given JSON description to the VELK using "
             "the provided builder and analysis manager")
        .def("__repr__", [](const PyReplayer&) { return "<Replayer>"; });
}

} // namespace velk::python
