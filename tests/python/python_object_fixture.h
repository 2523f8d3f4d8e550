#pragma once

// Builder objects as the Python front end drives them, for the C++ tests of the module's
// objects.

#include <cstdint>
#include <memory>
#include <string>

#include "ir/debug_info.h"
#include "ir/structured_control_flow/sequence.h"
#include "python/py_structured_velk_builder.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::test_support {

// A builder object over a function of the arguments A, B (pointers to doubles) and n.
inline std::shared_ptr<python::PyStructuredVELKBuilder> builder_object(const std::string& name) {
    auto b = std::make_shared<python::PyStructuredVELKBuilder>(name);
    const types::Scalar element(types::PrimitiveType::Double);
    b->add_container("A", types::Pointer(element), true);
    b->add_container("B", types::Pointer(element), true);
    b->add_container("n", types::Scalar(types::PrimitiveType::Int64), true);
    return b;
}

// Appends "for var < n: target(var) = target(var) + 1" and returns the loop's element id.
inline std::uint64_t add_increment_loop(python::PyStructuredVELKBuilder& b, const std::string& var,
                                        const std::string& target) {
    if (!b.exists(var)) b.add_container(var, types::Scalar(types::PrimitiveType::Int64), false);
    b.begin_for(var, "0", "n", "1", DebugInfo());
    b.add_assignment(target + "(" + var + ")", target + "(" + var + ") + 1", DebugInfo());
    b.end_for();
    const structured_control_flow::Sequence& root = b.builder().subject().root();
    return root.at(root.size() - 1).first.element_id();
}

} // namespace velk::test_support
