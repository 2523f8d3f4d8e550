#pragma once

#include <string>
#include <vector>

#include "ir/debug_info.h"
#include "symbolic/symbolic.h"

namespace velk::builder {
class StructuredVELKBuilder;
}
namespace velk::structured_control_flow {
class Sequence;
}

namespace velk::library_nodes {

// A parameter of a library node and the least value it may take (a leading dimension, a
// stride, a count). Each node kind lists its bounds once; validate() refuses a value known to
// lie below its minimum, and where only the run can tell, every expansion and emitter of the
// kind tests the same list there and the node then does nothing: its outputs keep what they
// held, as a BLAS library leaves C when it refuses an argument.
// Tests: tests/library_nodes/parameter_bound_test.cpp and tests/python/test_node_parameters.py
// (run-time parameters below their minimum change nothing, on every road).
struct ParameterBound {
    symbolic::Expression value;
    // A maximum stands for each of its arguments: value >= max(1, k) is 1 <= value && k <= value.
    symbolic::Expression minimum;
    // The message validate() refuses a value known to lie below the minimum with.
    std::string refusal;
};

enum class Bound { Holds, Fails, Unknown };

// Whether value >= minimum for every value of the symbols: known where the difference expands
// to a number, and through a maximum on either side (max(1, k) reaches k).
Bound compare(const symbolic::Expression& value, const symbolic::Expression& minimum);

// Throws InvalidVELKException with the refusal of the first bound known to fail.
void refuse_failing(const std::vector<ParameterBound>& bounds);

// The conjunction of the parts of the bounds not known to hold, each once, in the order of
// the list: true where every bound holds, false where one is known to fail.
symbolic::Condition run_time_test(const std::vector<ParameterBound>& bounds);

// Where an expansion builds what the node does: `parent` itself where every bound is known to
// hold, else the one case of a new if-else at the end of `parent` that runs where the run-time
// test holds.
structured_control_flow::Sequence& where_bounds_hold(builder::StructuredVELKBuilder& builder,
                                                     structured_control_flow::Sequence& parent,
                                                     const std::vector<ParameterBound>& bounds,
                                                     const DebugInfo& debug_info);

} // namespace velk::library_nodes
