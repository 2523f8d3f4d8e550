/*
 * Maps the Python class StructuredVELK onto PyStructuredVELK. Queries go straight to the held
 * function and return copies or fresh Python objects. Methods that may change the function are
 * wrapped in a transaction, so an exception reaches Python only after a rollback has been tried. A
 * new binding has to be put in the right group: one that edits without the wrapper would leave a
 * half-changed function behind when it fails.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "python/call_transaction.h"
#include "python/compile_driver.h"
#include "python/py_structured_velk.h"

namespace py = pybind11;

namespace velk::python {

// The stl header converts vectors, pairs and strings at this boundary, so a list such as arguments
// arrives in Python as a copy. Leaving out remote_ctx passes None, which reaches schedule as a
// null pointer and means no remote tuning.
void bind_structured_velk(py::module_& module) {
    // Types are handed out as copies Python owns (clone()): passes remove containers and
    // replace their types, so a view into the function could outlive what it points into.
    py::class_<PyStructuredVELK>(module, "StructuredVELK")
        .def_static("from_file", &PyStructuredVELK::from_file, py::arg("file_path"),
                    "Load a StructuredVELK from file")
        .def_static("parse", &PyStructuredVELK::parse, py::arg("velk_text"),
                    "Parse a StructuredVELK from text")
        .def_property_readonly("name",
                               [](const PyStructuredVELK& self) { return self.function().name(); })
        .def_property_readonly(
            "return_type",
            [](const PyStructuredVELK& self) { return self.function().return_type().clone(); })
        .def(
            "type",
            [](const PyStructuredVELK& self, const std::string& name) {
                return self.function().type(name).clone();
            },
            py::arg("name"))
        .def(
            "exists",
            [](const PyStructuredVELK& self, const std::string& name) {
                return self.function().exists(name);
            },
            py::arg("name"))
        .def(
            "is_argument",
            [](const PyStructuredVELK& self, const std::string& name) {
                return self.function().is_argument(name);
            },
            py::arg("name"))
        .def(
            "is_transient",
            [](const PyStructuredVELK& self, const std::string& name) {
                return self.function().is_transient(name);
            },
            py::arg("name"))
        .def_property_readonly(
            "arguments",
            [](const PyStructuredVELK& self) { return self.function().arguments(); })
        .def_property_readonly(
            "containers",
            [](const PyStructuredVELK& self) {
                // Built anew on each access: adding or deleting keys in Python leaves the function
                // as it is.
                py::dict containers;
                for (const auto& [name, type] : self.function().containers()) {
                    containers[py::str(name)] = py::cast(type->clone());
                }
                return containers;
            })
        .def("validate", &PyStructuredVELK::validate, "Validates the VELK")
        .def("expand", transactional(&PyStructuredVELK::expand), "Expands all library nodes")
        .def("simplify", transactional(&PyStructuredVELK::simplify), "Simplify the VELK")
        .def("dump", transactional(&PyStructuredVELK::dump), py::arg("path"))
        .def("normalize", transactional(&PyStructuredVELK::normalize), "Normalize the VELK")
        .def("schedule", transactional(&PyStructuredVELK::schedule), py::arg("target"),
             py::arg("category"), py::arg("remote_ctx") = py::none(), "Schedule the VELK")
        .def(
            "_compile",
            [](PyStructuredVELK& self, const std::string& output_folder, const std::string& target,
               const std::string& instrumentation_mode, bool capture_args) {
                // The transaction is written out here because compile is a free function, not a
                // member that transactional can wrap. edit() is evaluated inside it, before
                // compile starts, so the revision is counted even if compiling fails.
                return transaction(self, [&] {
                    return compile(self.edit(), output_folder, target, instrumentation_mode,
                                   capture_args);
                });
            },
            py::arg("output_folder"), py::arg("target"), py::arg("instrumentation_mode") = "",
            py::arg("capture_args") = false)
        .def("metadata", &PyStructuredVELK::metadata, py::arg("key"), "Get metadata value")
        .def(
            "loop_report",
            [](PyStructuredVELK& self) {
                // A Python dict keeps insertion order, so the order in which the report first met
                // its entries survives the conversion from the vector of pairs.
                py::dict counts;
                for (const auto& [key, count] : self.loop_report()) counts[py::str(key)] = count;
                return counts;
            },
            "Get loop statistics from the VELK");
}

} // namespace velk::python
