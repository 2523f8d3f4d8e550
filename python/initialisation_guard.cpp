#include <string>

#include <pybind11/pybind11.h>

#include "python/bindings.h"

namespace py = pybind11;

namespace velk::python {

namespace {

// The binding library gives an object that __new__ made without __init__ raw storage the
// first time it is read, and runs the method on that: every read of such an object ends up
// here instead, whichever class, method or argument it came through.
[[noreturn]] void* refuse_unmade_object(std::size_t) {
    throw py::type_error("An object of _velk made by __new__ without __init__ holds nothing "
                         "and cannot be used; make it by calling its class");
}

// The binding library's record of a function it made; null for any other callable.
py::detail::function_record* record_of(py::handle callable) {
    const py::handle function = py::detail::get_function(callable);
    if (!function || PyCFunction_Check(function.ptr()) == 0) return nullptr;
    return py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
}

// Whether self already holds its class's value. An object of another class is left to the
// binding library, which refuses it.
bool initialised(py::handle self, const py::detail::type_info& type) {
    if (PyObject_TypeCheck(self.ptr(), type.type) == 0) return false;
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    const py::detail::value_and_holder value = instance->get_value_and_holder(&type, false);
    return value.inst != nullptr && value.holder_constructed();
}

// The binding library ignores a second __init__ (or __setstate__) of a live object and
// returns as if it had run; the caller would go on believing the object changed. The method
// is wrapped in one that refuses it, and passes every other call on unchanged.
void refuse_second_initialisation(py::handle cls, const py::detail::type_info& type,
                                  const char* method) {
    PyObject* own = PyDict_GetItemString(type.type->tp_dict, method);
    if (own == nullptr || record_of(own) == nullptr) return;  // the class has no constructor
    const auto original = py::reinterpret_borrow<py::object>(own);
    const std::string refusal = py::str(cls.attr("__name__")).cast<std::string>() + "." + method +
                                ": the object was already initialised; make a new one";
    const std::string doc = py::str(original.attr("__doc__"));
    py::options options;
    options.disable_function_signatures();  // help() shows the original's signatures
    py::cpp_function wrapper(
        [original, &type, refusal](py::handle self, py::args args, py::kwargs kwargs) {
            if (initialised(self, type)) throw py::type_error(refusal);
            return original(self, *args, **kwargs);
        },
        py::name(method), py::is_method(cls), py::doc(doc.c_str()));
    // A function of that name counts as a constructor to the binding library, which would
    // skip it on a live object as it skips the original.
    record_of(wrapper)->is_constructor = false;
    py::setattr(cls, method, wrapper);
}

} // namespace

void guard_initialisation(py::module_& module) {
    for (const auto item : module.attr("__dict__").cast<py::dict>()) {
        if (PyType_Check(item.second.ptr()) == 0) continue;
        auto* cls = reinterpret_cast<PyTypeObject*>(item.second.ptr());
        py::detail::type_info* type = py::detail::get_type_info(cls);
        if (type == nullptr || type->type != cls) continue;  // not a class of the module
        type->operator_new = &refuse_unmade_object;
        refuse_second_initialisation(item.second, *type, "__init__");
        refuse_second_initialisation(item.second, *type, "__setstate__");
    }
}

} // namespace velk::python
