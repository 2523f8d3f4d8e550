#pragma once

// Whether a math node may write storage it still reads. A node whose expansion (or library
// call) reads inputs after it has written part of its output computes wrong numbers when the
// output is one of those inputs, or a view of one (ir/storage_aliases.h): reductions,
// transposes, broadcasts, convolutions, GEMM with C aliasing A or B. Element-wise kinds read
// each element before writing the element at the same place and stay allowed.
// Tests: tests/library_nodes/math/in_place_test.cpp.

#include <functional>
#include <string>

namespace velk {
class Function;
namespace data_flow {
class LibraryNode;
}
}  // namespace velk

namespace velk::math {

// Throws InvalidVELKException "Library node <id> (<code>) cannot work in place: its output
// <container> aliases its input <container>" for the first output memlet whose container
// shares storage with that of an input memlet whose connector may_alias refuses. Constant
// inputs alias nothing.
void refuse_aliased_output(const Function& function, const data_flow::LibraryNode& node,
                           const std::function<bool(const std::string& input)>& may_alias);

}  // namespace velk::math
