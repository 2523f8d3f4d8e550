#pragma once

// How far from where its pointer starts a GEMM reads A and B and writes C, so that operands
// in parts of one buffer that lie apart are told from overlapping ones (math/in_place.h).
// Tests: tests/library_nodes/math/blas/gemm_operand_elements_test.cpp.

#include <string>

#include "library_nodes/math/in_place.h"

namespace velk::math::blas {

class GEMMNode;

// The matrix behind connector ("__A", "__B", "__C") in the node's layout: its stored lines
// and their length as extents, and (lines - 1) * ld + length elements. That bounds every
// element the product touches only where the leading dimension cannot be negative while the
// matrix holds elements: where ld is proven at least 0 or at least the line length. Nothing
// known otherwise, nor for any other connector.
Accessed gemm_operand_elements(const GEMMNode& node, const std::string& connector);

}  // namespace velk::math::blas
