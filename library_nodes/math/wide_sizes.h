#pragma once

// Sizes and offsets expansions derive from extents, computed in 64 bits. Generated code
// multiplies factors in the printer's order, left to right: with Int32 extents a product such
// as m * n would be an int product and wrap past 2^31 before it meets a 64-bit operand.

#include "ir/function.h"
#include "symbolic/symbolic.h"

namespace velk::math {

// e with every integer container narrower than 64 bits read as a 64-bit value (zext_i64,
// which generated code writes as a conversion to long long that keeps the sign).
symbolic::Expression widened(const Function& function, const symbolic::Expression& e);

}  // namespace velk::math
