#pragma once

// How a computational memlet lays its indices over the bytes of its container. Generated code
// indexes the container through the memlet's base type when that is a pointer (a cast) and
// through the container's own type otherwise, so the same indices may reach other bytes: a
// Pointer(FP128) base type over a Pointer(Double) container steps 16 bytes per index and
// touches 16. Index ranges say what a function touches only among accesses of one layout;
// across layouts the bytes are compared (returned_function_check.h).
// Tests: the widened rows of RemoteTuningTest.RepliesEscapingTheirNestAreRefused
// (tests/remote/remote_tuning_test.cpp) and of tests/python/test_schedule.py.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk {
class StructuredVELK;

namespace passes::rpc {

struct AccessLayout {
    // The type the code indexes.
    std::unique_ptr<types::IType> indexed;
    // Bytes per step of each index, outermost first; empty handles where not known (a
    // structure member, an opaque pointer).
    std::vector<symbolic::Expression> strides;
    // Bytes of the element the indices reach; an empty handle when not known.
    symbolic::Expression element;

    // Indexing type with that many indices.
    static AccessLayout of(const types::IType& type, std::size_t dimensions);

    // Whether equal indices reach equal bytes in both.
    bool same_as(const AccessLayout& other) const;
    // One index over known sizes: the bytes of an index range are one interval.
    bool flat() const;
    // The first and last byte of the indices lower to upper, for a flat layout.
    std::pair<symbolic::Expression, symbolic::Expression> bytes(
        const symbolic::Expression& lower, const symbolic::Expression& upper) const;
};

// The layouts of the computational memlets of a function's containers.
struct AccessLayouts {
    // The distinct layouts of each container's accesses.
    std::map<std::string, std::vector<AccessLayout>> of;
    // Containers other than pointers and arrays that a pointer base type reads as an address:
    // the access reaches memory that is none of the container's.
    std::set<std::string> taken_as_addresses;
};

AccessLayouts access_layouts(StructuredVELK& function);

}  // namespace passes::rpc
}  // namespace velk
