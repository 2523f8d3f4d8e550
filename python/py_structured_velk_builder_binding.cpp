/*
 * Exposes the builder to Python as the class StructuredVELKBuilder, one method at a time. Python
 * arguments are first converted to C++ values by pybind11; the call then runs as a transaction on
 * the builder, so that a failed call can be undone with checkpoint() and rollback(). The two
 * queries, exists and get_sizeof, are const and are bound directly. Blocks and data-flow nodes
 * cross as plain integers: add_block returns a number that Python passes back to add_access,
 * add_tasklet or add_memlet. Methods that take an optional type or a list of types go through
 * small lambdas, which turn Python objects into type pointers.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "python/call_transaction.h"
#include "python/py_structured_velk_builder.h"

namespace py = pybind11;

namespace velk::python {

namespace {

// None or a Type; anything else is refused by the binding layer's cast error.
const types::IType* optional_type(const py::object& type) {
    // None has to be caught before the cast: pybind11 throws when None is cast to a reference,
    // while the memlet methods expect a null pointer for "no type given".
    if (type.is_none()) return nullptr;
    // The pointer is borrowed from the C++ object behind the Python one, so it is valid only while
    // that Python object lives. The callers use it within the call that received the argument.
    return &type.cast<const types::IType&>();
}

} // namespace

// Adds the class to the module. The types used in signatures and defaults have to be convertible
// to Python; for default values this already matters while this function runs, as pybind11
// converts them during registration.
void bind_structured_velk_builder(py::module_& module) {
    using Builder = PyStructuredVELKBuilder;
    using Handle = Builder::Handle;
    // One default shared by the bindings below. DebugInfo() becomes a Python object right here, so
    // its own binding must come first, or registering the first method that uses it fails.
    auto debug_info = py::arg("debug_info") = DebugInfo();

    // Names are matched to C++ parameters by position, and pybind11 checks only their number.
    // Swapping "m" and "n" in add_gemm would still compile, as both are strings, and would
    // silently exchange the dimensions for keyword callers. The names are also part of the Python
    // interface: "block_ptr" takes a handle, and renaming it would break calls that spell it out.
    py::class_<Builder>(module, "StructuredVELKBuilder")
        .def(py::init<const std::string&>(), py::arg("name"),
             "Create a StructuredVELKBuilder with the given name")
        .def(py::init<const std::string&, const types::IType&>(), py::arg("name"),
             py::arg("return_type"),
             "Create a StructuredVELKBuilder with the given name and return type")
        .def("move", transactional(&Builder::move), "Move the built StructuredVELK and return it")
        .def("add_container", transactional(&Builder::add_container), py::arg("name"),
             py::arg("type"), py::arg("is_argument") = false, "Add a container to the VELK")
        .def("exists", &Builder::exists, py::arg("name"), "Check if a container exists in the VELK")
        .def("set_return_type", transactional(&Builder::set_return_type), py::arg("type"),
             "Set the return type of the VELK")
        .def("add_return", transactional(&Builder::add_return), py::arg("data"), debug_info,
             "Add a return statement to the VELK")
        .def("add_constant_return", transactional(&Builder::add_constant_return), py::arg("value"),
             py::arg("type"), debug_info, "Add a constant return statement to the VELK")
        .def("add_assignment", transactional(&Builder::add_assignment), py::arg("target"),
             py::arg("value"), debug_info, "Add an assignment to the VELK")
        .def("begin_if", transactional(&Builder::begin_if), py::arg("condition"), debug_info)
        .def("begin_else", transactional(&Builder::begin_else), debug_info)
        .def("end_if", transactional(&Builder::end_if))
        .def("begin_while", transactional(&Builder::begin_while), py::arg("condition"), debug_info)
        .def("end_while", transactional(&Builder::end_while))
        .def("begin_for", transactional(&Builder::begin_for), py::arg("var"), py::arg("start"),
             py::arg("end"), py::arg("step"), debug_info)
        .def("end_for", transactional(&Builder::end_for))
        .def("add_transition", transactional(&Builder::add_transition), py::arg("lhs"),
             py::arg("rhs"), debug_info)
        .def("add_block", transactional(&Builder::add_block), debug_info)
        .def("add_access", transactional(&Builder::add_access), py::arg("block_ptr"),
             py::arg("name"), debug_info)
        .def("add_constant", transactional(&Builder::add_constant), py::arg("block_ptr"),
             py::arg("value"), py::arg("type"), debug_info)
        .def("add_tasklet", transactional(&Builder::add_tasklet), py::arg("block_ptr"),
             py::arg("code"), py::arg("inputs"), py::arg("outputs"), debug_info)
        .def("add_cmath", transactional(&Builder::add_cmath), py::arg("block_ptr"), py::arg("func"),
             debug_info)
        .def("add_malloc", transactional(&Builder::add_malloc), py::arg("block_ptr"),
             py::arg("size"), debug_info)
        .def("add_memset", transactional(&Builder::add_memset), py::arg("block_ptr"),
             py::arg("value"), py::arg("num"), debug_info)
        .def("add_memcpy", transactional(&Builder::add_memcpy), py::arg("block_ptr"),
             py::arg("count"), debug_info)
        .def("get_sizeof", &Builder::get_sizeof, py::arg("type"))
        .def("add_gemm", transactional(&Builder::add_gemm), py::arg("A"), py::arg("B"),
             py::arg("C"), py::arg("alpha"), py::arg("beta"), py::arg("m"), py::arg("n"),
             py::arg("k"), py::arg("trans_a") = false, py::arg("trans_b") = false,
             py::arg("a_subset") = std::vector<std::string>{},
             py::arg("b_subset") = std::vector<std::string>{},
             py::arg("c_subset") = std::vector<std::string>{}, py::arg("lda") = "",
             py::arg("ldb") = "", py::arg("ldc") = "", debug_info)
        .def("add_dot", transactional(&Builder::add_dot), py::arg("X"), py::arg("Y"),
             py::arg("result"), py::arg("n"), py::arg("incx"), py::arg("incy"),
             py::arg("x_subset") = std::vector<std::string>{},
             py::arg("y_subset") = std::vector<std::string>{}, debug_info)
        .def("add_elementwise_op", transactional(&Builder::add_elementwise_op), py::arg("op_type"),
             py::arg("A"), py::arg("B"), py::arg("C"), py::arg("shape"), debug_info)
        .def("add_elementwise_unary_op", transactional(&Builder::add_elementwise_unary_op),
             py::arg("op_type"), py::arg("A"), py::arg("C"), py::arg("shape"), debug_info)
        .def("add_reduce_op", transactional(&Builder::add_reduce_op), py::arg("op_type"),
             py::arg("input"), py::arg("output"), py::arg("input_shape"), py::arg("axes"),
             py::arg("keepdims"), debug_info)
        .def("add_conv", transactional(&Builder::add_conv), py::arg("X"), py::arg("W"),
             py::arg("Y"), py::arg("shape"), py::arg("kernel_shape"), py::arg("strides"),
             py::arg("pads"), py::arg("dilations"), py::arg("output_channels"), py::arg("group"),
             debug_info)
        .def("add_broadcast", transactional(&Builder::add_broadcast), py::arg("input"),
             py::arg("output"), py::arg("input_shape"), py::arg("output_shape"), debug_info)
        .def("add_transpose", transactional(&Builder::add_transpose), py::arg("A"), py::arg("C"),
             py::arg("shape"), py::arg("perm"), debug_info)
        .def("add_cast_op", transactional(&Builder::add_cast_op), py::arg("A"), py::arg("C"),
             py::arg("shape"), py::arg("target_type"), debug_info)
        .def(
            "add_reference_memlet",
            [](Builder& self, Handle block, Handle src, Handle dst, const std::string& subset,
               const py::object& type, const DebugInfo& debug_info) {
                // The type is converted inside the transaction but before add_reference_memlet is
                // entered, so an object that is not a Type raises before the builder method has
                // added anything.
                transaction(self, [&] {
                    self.add_reference_memlet(block, src, dst, subset, optional_type(type),
                                              debug_info);
                });
            },
            py::arg("block_ptr"), py::arg("src_ptr"), py::arg("dst_ptr"), py::arg("subset") = "",
            py::arg("type") = py::none(), debug_info)
        .def(
            "add_memlet",
            [](Builder& self, Handle block, Handle src, const std::string& src_conn, Handle dst,
               const std::string& dst_conn, const std::string& subset, const py::object& type,
               const DebugInfo& debug_info) {
                // Each connector follows its own node, as in the C++ method. A call add_memlet(3,
                // 4, "_ret", 5, "_dst") means block 3, source node 4 and target node 5, with an
                // empty subset and a null type from the defaults.
                transaction(self, [&] {
                    self.add_memlet(block, src, src_conn, dst, dst_conn, subset,
                                    optional_type(type), debug_info);
                });
            },
            py::arg("block_ptr"), py::arg("src_ptr"), py::arg("src_conn"), py::arg("dst_ptr"),
            py::arg("dst_conn"), py::arg("subset") = "", py::arg("type") = py::none(), debug_info)
        .def(
            "add_structure",
            [](Builder& self, const std::string& name, const py::list& member_types) {
                // Borrowed pointers in list order, so members[i] is the type at member_types[i].
                // The list holds references to its elements and outlives the call below, which
                // keeps the pointers valid. Taking py::list means that a tuple is refused, unlike
                // the string vectors of the other methods, which accept other sequences too.
                std::vector<const types::IType*> members;
                // The handle owns no reference; the list does. An empty list skips the loop and
                // passes on an empty vector.
                for (const py::handle member : member_types) {
                    // Unlike the type of a memlet, None is an error here: in [a, b, None] the
                    // third cast throws, before the transaction starts and with the builder
                    // untouched.
                    members.push_back(&member.cast<const types::IType&>());
                }
                // Only this step can change the builder, so only it needs the transaction.
                transaction(self, [&] { self.add_structure(name, members); });
            },
            py::arg("name"), py::arg("member_types"),
            "Define a structure type with the given name and member types");
}

} // namespace velk::python
