#pragma once

// Subset and disjointness of the elements two accesses of one container can touch, decided by
// isl on the map texts of both subsets after delinearising them alike. True means proved;
// false means not shown, never shown not to hold: every isl failure, every text isl refuses
// or that could not be written faithfully, a symbol without an assumption, and an isl context
// that exceeds ISL_MAX_OPERATIONS all answer false. Nothing here throws but std::bad_alloc.
//
// Each call owns its isl contexts (errors set to continue) and frees every isl object on every
// path. is_subset ties the parameters of both sides by name: projecting them out on each side
// separately would call A[i + 1] covered by A[i] for a constant i. sets_test.cpp pins these
// and checks every true answer against enumerated points. isl's answer to texts already asked
// under the same budget is remembered, per thread (a few thousand questions, then forgotten at
// once): a long function asks the same about every loop.

#include <cstdint>
#include <string>

#include "symbolic/assumptions.h"

struct isl_map;

namespace velk {
namespace symbolic {

// The operation budget of each isl context; a test that exceeds it answers false.
extern std::uint64_t ISL_MAX_OPERATIONS;

// Whether integer subsets and one-dimensional accesses in a single integer-bounded symbol are
// answered without isl (single_symbol_sets.h), with isl's own answers. Tests turn it off to compare the two.
extern bool SHORTCUT_SET_TESTS;

// Every element the first subset can touch under its assumptions is touched by the second, for
// every value of the constant symbols. Two empty subsets (scalars): true.
bool is_subset(const Subset& first, const Subset& second, const AssumptionMap& first_assumptions,
               const AssumptionMap& second_assumptions);

// No element can be touched by both; subsets of different dimension counts answer false.
bool is_disjoint(const Subset& first, const Subset& second, const AssumptionMap& first_assumptions,
                 const AssumptionMap& second_assumptions);

// Names the input dimensions in + k and the output dimensions out + k. Consumes map; null on
// an isl error.
isl_map* canonicalize_map_dims(isl_map* map, const std::string& in, const std::string& out);

namespace maps {

// No element is touched by the first access in one iteration of the loop over indvar and by
// the second in another: tried position by position (one differing position suffices), then
// on the whole subsets.
bool is_disjoint_isl(const Subset& first, const Subset& second, const Symbol& indvar,
                     const AssumptionMap& first_assumptions, const AssumptionMap& second_assumptions);

} // namespace maps
} // namespace symbolic
} // namespace velk
