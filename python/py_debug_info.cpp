/*
 * Exposes DebugInfo to Python as a plain record of a source range. Its fields are set by the
 * constructor and read back through read-only properties, so a script that needs another range
 * builds a new object.
 */
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ir/debug_info.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace velk::python {

void bind_debug_info(py::module_& module) {
    // Overloads are told apart by their arguments: ("a.c", 1, 2, 3, 4) takes the form without a
    // function, ("a.c", "f", 1, 2, 3, 4) the one with it.
    py::class_<DebugInfo>(module, "DebugInfo")
        .def(py::init<>())
        .def(py::init<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>(),
             py::arg("filename"), py::arg("start_line"), py::arg("start_column"),
             py::arg("end_line"), py::arg("end_column"))
        .def(py::init<std::string, std::string, std::uint64_t, std::uint64_t, std::uint64_t,
                      std::uint64_t>(),
             py::arg("filename"), py::arg("function"), py::arg("start_line"),
             py::arg("start_column"), py::arg("end_line"), py::arg("end_column"))
        .def_property_readonly("filename", &DebugInfo::filename)
        .def_property_readonly("function", &DebugInfo::function)
        .def_property_readonly("start_line", &DebugInfo::start_line)
        .def_property_readonly("start_column", &DebugInfo::start_column)
        .def_property_readonly("end_line", &DebugInfo::end_line)
        .def_property_readonly("end_column", &DebugInfo::end_column);
}

} // namespace velk::python
