#pragma once

// Whether a math node may write storage it still reads. A node whose expansion (or library
// call) reads inputs after it has written part of its output computes wrong numbers when the
// output overlaps one of those inputs, or a view of one (ir/storage_aliases.h): reductions,
// transposes, broadcasts, convolutions, GEMM with C over A or B. Element-wise kinds read
// each element just before writing the element at the same index: they work in place only
// where those are the same storage; an output one element further along reads elements
// already written, and under threads any other overlap races. Parts of one buffer that lie
// apart, compared in bytes, share nothing: every kind accepts them.
// Tests: tests/library_nodes/math/in_place_test.cpp.

#include <functional>
#include <string>
#include <vector>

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

// What a node accesses through a connector, an element being what the memlet's pointer points
// to: wherever the node touches any element there, each of `extents` is at least 1 and it
// touches only the first `elements` elements from where the pointer starts. `elements` is the
// null expression where that is not known.
struct Accessed {
    symbolic::Expression elements;
    std::vector<symbolic::Expression> extents;
};
using ElementCount = std::function<Accessed(const std::string& connector)>;

// Whether e >= 0 wherever every one of extents is at least 1: extents that are symbols are
// taken to be, and an extent that is a number below 1 makes it hold.
bool proven_non_negative_where(const symbolic::Expression& e,
                               const std::vector<symbolic::Expression>& extents);

// Throws InvalidVELKException "Library node <id> (<code>) cannot work in place: its output
// <container> aliases its input <container>" for the first output memlet whose container
// shares storage with that of an input memlet in a way in_place refuses for its connector,
// unless the bytes the two access are proven apart (`elements` gives how many of each).
// Constant inputs alias nothing.
void refuse_aliased_output(const Function& function, const data_flow::LibraryNode& node,
                           const std::function<InPlace(const std::string& input)>& in_place,
                           const ElementCount& elements);

}  // namespace velk::math
