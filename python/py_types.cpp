/*
 * Exposes the IR's type classes and its tasklet codes to Python. Python builds a nested type from
 * the inside out, and each array or pointer put around another type passes a nesting check before
 * it is constructed. Array sizes cross the border as text and are symbolic expressions on the C++
 * side, and a refusal leaves as a C++ exception that becomes a Python one. The order within
 * bind_types counts, since a base class must be registered before the classes that name it.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "builder/function_builder.h"
#include "ir/data_flow/tasklet_code.h"
#include "python/bindings.h"
#include "symbolic/symbolic.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"
#include "types/type.h"

namespace py = pybind11;

namespace velk::python {

namespace {

// The primitive kinds are a scoped enumeration in C++, for which the binding library only
// compares members with members. Python code compares them with plain integers as well, so
// the comparison is replaced by the one unscoped enumerations get.
template <typename Enum>
void compare_with_integers(py::enum_<Enum>& enumeration) {
    // Assigning the attribute replaces the method outright. Given to def, the new function would
    // only join the strict one as a further overload, and the strict one, tried first, accepts any
    // object. The assignment also leaves __hash__ alone, so members still work as dictionary keys.
    enumeration.attr("__eq__") = py::cpp_function(
        [](const py::object& self, const py::object& other) {
            // Only self is turned into an integer. If other is a member too, int's own comparison
            // does not know it, and Python asks other's __eq__ with the sides swapped, which then
            // compares two integers.
            return !other.is_none() && py::int_(self).equal(other);
        },
        py::name("__eq__"), py::is_method(enumeration), py::arg("other"));
    enumeration.attr("__ne__") = py::cpp_function(
        [](const py::object& self, const py::object& other) {
            // Kept as the exact negation of __eq__, None included; with the strict __ne__ left in
            // place a member could be both equal and unequal to its integer.
            return other.is_none() || !py::int_(self).equal(other);
        },
        py::name("__ne__"), py::is_method(enumeration), py::arg("other"));
}

// A type Python puts another one around; refused when the new one would nest deeper than
// Python makes types.
const types::IType& made_around(const types::IType& inner) {
    // Wrapping adds a level, so an inner type already at the limit is refused, and one a level
    // short of it is the deepest that may still be wrapped.
    if (inner.nesting() >= types::max_made_type_nesting) {
        throw std::invalid_argument("Type nested more than " +
                                    std::to_string(types::max_made_type_nesting) +
                                    " levels deep");
    }
    // The same object, not a copy, so the check can sit in a constructor's argument list and run
    // before the new type exists.
    return inner;
}

} // namespace

void bind_types(py::module_& module) {
    using types::PrimitiveType;
    py::enum_<PrimitiveType> primitive_type(module, "PrimitiveType");
    // export_values copies the members defined so far into the module, so it stays last in the
    // chain; a member added after it would be reachable only through PrimitiveType.
    primitive_type.value("Void", PrimitiveType::Void)
        .value("Bool", PrimitiveType::Bool)
        .value("Int8", PrimitiveType::Int8)
        .value("Int16", PrimitiveType::Int16)
        .value("Int32", PrimitiveType::Int32)
        .value("Int64", PrimitiveType::Int64)
        .value("Int128", PrimitiveType::Int128)
        .value("UInt8", PrimitiveType::UInt8)
        .value("UInt16", PrimitiveType::UInt16)
        .value("UInt32", PrimitiveType::UInt32)
        .value("UInt64", PrimitiveType::UInt64)
        .value("UInt128", PrimitiveType::UInt128)
        .value("Half", PrimitiveType::Half)
        .value("BFloat", PrimitiveType::BFloat)
        .value("Float", PrimitiveType::Float)
        .value("Double", PrimitiveType::Double)
        .value("X86_FP80", PrimitiveType::X86_FP80)
        .value("FP128", PrimitiveType::FP128)
        .value("PPC_FP128", PrimitiveType::PPC_FP128)
        .export_values();
    // Has to follow the enum_ constructor, which installs the strict comparisons replaced here.
    compare_with_integers(primitive_type);

    // Every type object owns its type, also those the function object hands out (copies);
    // element and pointee views keep their parent object alive, which never changes them.
    py::class_<types::IType>(module, "Type")
        .def("print", &types::IType::print)
        .def("__repr__", &types::IType::print)
        .def_property_readonly("primitive_type", &types::IType::primitive_type);

    py::class_<types::Scalar, types::IType>(module, "Scalar")
        .def(py::init<PrimitiveType>(), py::arg("primitive_type"));

    py::class_<types::Array, types::IType>(module, "Array")
        .def(py::init([](const types::IType& element_type, const std::string& num_elements) {
                 // The count may be a symbolic expression as well as a number. C++ leaves open
                 // which argument is evaluated first, so if both fail either error may surface.
                 return std::make_unique<types::Array>(made_around(element_type),
                                                       symbolic::parse(num_elements));
             }),
             py::arg("element_type"), py::arg("num_elements"))
        .def_property_readonly("element_type", &types::Array::element_type,
                               py::return_value_policy::reference_internal)
        .def_property_readonly("num_elements", [](const types::Array& array) {
            // Prints the parsed expression, so the spelling may differ from the text passed in.
            return array.num_elements()->__str__();
        });

    // Made without an argument the pointer is opaque; has_pointee_type tells the two kinds apart.
    py::class_<types::Pointer, types::IType>(module, "Pointer")
        .def(py::init<>())
        .def(py::init([](const types::IType& pointee_type) {
                 return std::make_unique<types::Pointer>(made_around(pointee_type));
             }),
             py::arg("pointee_type"))
        .def_property_readonly("pointee_type", &types::Pointer::pointee_type,
                               py::return_value_policy::reference_internal)
        .def("has_pointee_type", &types::Pointer::has_pointee_type);

    // The name is printed wherever the type is declared: held to the rule of structure
    // definitions when the type is made.
    py::class_<types::Structure, types::IType>(module, "Structure")
        .def(py::init([](const std::string& name) {
                 // Its result is not used, so a refused name can only show as an exception, and
                 // then no structure is made.
                 builder::check_structure_name(name);
                 return std::make_unique<types::Structure>(name);
             }),
             py::arg("name"))
        .def_property_readonly("name", &types::Structure::name);
}

void bind_tasklet_code(py::module_& module) {
    using namespace data_flow;
    // The enumerators are unscoped, so they need no compare_with_integers. They also go into the
    // module under their bare names, so a new code must not share its name with another attribute
    // of the module.
    py::enum_<TaskletCode>(module, "TaskletCode")
        .value("assign", assign)
        .value("fp_neg", fp_neg)
        .value("fp_add", fp_add)
        .value("fp_sub", fp_sub)
        .value("fp_mul", fp_mul)
        .value("fp_div", fp_div)
        .value("fp_rem", fp_rem)
        .value("fp_fma", fp_fma)
        .value("fp_oeq", fp_oeq)
        .value("fp_one", fp_one)
        .value("fp_oge", fp_oge)
        .value("fp_ogt", fp_ogt)
        .value("fp_ole", fp_ole)
        .value("fp_olt", fp_olt)
        .value("fp_ord", fp_ord)
        .value("fp_ueq", fp_ueq)
        .value("fp_une", fp_une)
        .value("fp_ugt", fp_ugt)
        .value("fp_uge", fp_uge)
        .value("fp_ult", fp_ult)
        .value("fp_ule", fp_ule)
        .value("fp_uno", fp_uno)
        .value("int_add", int_add)
        .value("int_sub", int_sub)
        .value("int_mul", int_mul)
        .value("int_sdiv", int_sdiv)
        .value("int_srem", int_srem)
        .value("int_udiv", int_udiv)
        .value("int_urem", int_urem)
        .value("int_and", int_and)
        .value("int_or", int_or)
        .value("int_xor", int_xor)
        .value("int_shl", int_shl)
        .value("int_ashr", int_ashr)
        .value("int_lshr", int_lshr)
        .value("int_smin", int_smin)
        .value("int_smax", int_smax)
        .value("int_scmp", int_scmp)
        .value("int_umin", int_umin)
        .value("int_umax", int_umax)
        .value("int_ucmp", int_ucmp)
        .value("int_eq", int_eq)
        .value("int_ne", int_ne)
        .value("int_sge", int_sge)
        .value("int_sgt", int_sgt)
        .value("int_sle", int_sle)
        .value("int_slt", int_slt)
        .value("int_uge", int_uge)
        .value("int_ugt", int_ugt)
        .value("int_ule", int_ule)
        .value("int_ult", int_ult)
        .value("int_abs", int_abs)
        .export_values();
}

} // namespace velk::python
