#pragma once

#include "types/primitive_type.h"

namespace velk::types {

// C's integer promotions: Bool and the integer kinds narrower than Int32 become Int32; every
// other kind stays.
PrimitiveType promoted(PrimitiveType type);

// The type in which C computes an operation on operands of the two kinds (its usual
// arithmetic conversions): the wider floating kind if either is floating, else the promoted
// integer kinds combined by rank and signedness. Half and BFloat hold each other's values
// only in part, so an operation on one of each is computed in Float.
PrimitiveType common_type(PrimitiveType a, PrimitiveType b);

// Whether C converts between the two kinds only through a third one: Half and BFloat, which
// go through Float.
bool converts_through_float(PrimitiveType from, PrimitiveType to);

// Whether the compiler's conversion between the two kinds rounds twice: into BFloat it goes
// through Float, which is exact only from integers of at most 16 bits, Half, Float and Double
// (converted directly). 2^24 + 2^16 + 1 becomes 2^24, where one rounding gives 2^24 + 2^17.
bool rounds_twice_into(PrimitiveType from, PrimitiveType to);

} // namespace velk::types
