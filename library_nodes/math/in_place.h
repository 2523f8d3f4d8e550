#pragma once

// Whether a math node may write storage it still reads. A node whose expansion (or library
// call) reads inputs after it has written part of its output computes wrong numbers when the
// output is one of those inputs, or a view of one (ir/storage_aliases.h): reductions,
// transposes, broadcasts, convolutions, GEMM with C aliasing A or B. Element-wise kinds read
// each element just before writing the element at the same index: they work in place only
// where those are the same storage; an output one element further along reads elements
// already written, and under threads any other overlap races.
// Tests: tests/library_nodes/math/in_place_test.cpp.

#include <functional>
#include <string>

#include "symbolic/symbolic.h"

namespace velk {
class Function;
namespace data_flow {
class LibraryNode;
}
}  // namespace velk

namespace velk::math {

// How a node's output may share storage with one of its inputs.
enum class InPlace {
    Never,       // not at all
    PerElement,  // output element i may be input element i, and overlap nothing else of it
    Anywhere,    // the input is read whole before the output is written
};

// Throws InvalidVELKException "Library node <id> (<code>) cannot work in place: its output
// <container> aliases its input <container>" for the first output memlet whose container
// shares storage with that of an input memlet in a way in_place refuses for its connector.
// `elements` is how many elements the node reads of a PerElement input and writes of its
// output, an element being what the memlet's pointer points to. Constant inputs alias nothing.
void refuse_aliased_output(const Function& function, const data_flow::LibraryNode& node,
                           const std::function<InPlace(const std::string& input)>& in_place,
                           const symbolic::Expression& elements = symbolic::one());

}  // namespace velk::math
