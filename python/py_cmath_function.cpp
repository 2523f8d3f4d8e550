#include <pybind11/pybind11.h>

#include "library_nodes/math/cmath/cmath_function.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace velk::python {

void bind_cmath_function(py::module_& module) {
    using math::cmath::CMathFunction;
    // A scoped enumeration: members compare equal only to members, never to integers.
    py::enum_<CMathFunction> enumeration(module, "CMathFunction");
    for (std::size_t i = 0; i < math::cmath::num_cmath_functions; ++i) {
        const auto function = static_cast<CMathFunction>(i);
        enumeration.value(math::cmath::cmath_function_to_stem(function), function);
    }
    enumeration.export_values();
}

} // namespace velk::python
