#pragma once

#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "library_nodes/math/blas/gemm_node.h"

namespace velk::math::blas {

// C = alpha * op(A) * op(B) + beta * C as plain loops over the connector locals "__A", "__B",
// "__C", "__alpha" and "__beta", in the node's layout and transpositions: the numbers of the
// node's expansion, for sizes and leading dimensions a BLAS library cannot take. As in BLAS,
// A and B are not read where alpha is 0, nor C where beta is 0. With `product` false only
// C = beta * C is computed, which is what an inner extent below 1 leaves.
void emit_gemm_loops(codegen::PrettyPrinter& stream, const codegen::LanguageExtension& extension,
                     const GEMMNode& node, bool product);

} // namespace velk::math::blas
