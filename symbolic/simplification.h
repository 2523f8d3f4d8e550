#pragma once

#include "symbolic/symbolic.h"

namespace velk {
namespace symbolic {

// Brings e into the form analyses compare and code generation prints: relations are rebuilt
// from simplified sides, a sum holding a maximum becomes a maximum of sums, and "idiv",
// "imod" and "zext_i64" fold where that is exact. Everything else goes to the core's
// simplification.
Expression simplify(const Expression& e);

} // namespace symbolic
} // namespace velk
