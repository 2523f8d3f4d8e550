#pragma once

#include "library_nodes/math/tensor/element_chain.h"

namespace velk::math::tensor {

// Y = positive + alpha * negative, where `negative` is 0 for X >= 0 and below 0 otherwise (the
// two branches of ELU and leaky ReLU): alpha scales the negative branch only. alpha * 0 is NaN
// for an infinite or NaN alpha, so the product is kept where negative is below 0 and dropped
// where it is 0: fmax(alpha * negative, sqrt(negative)) takes the product over the NaN that
// sqrt gives below 0, and 0 over a NaN product at 0. A NaN negative part stays NaN.
// Tests: tests/python/test_activation.py::test_alpha_scales_only_the_negative_branch.
void add_negative_branch(ElementChain& chain, const ElementChain::Value& alpha,
                         const ElementChain::Value& negative,
                         const ElementChain::Value& positive);

} // namespace velk::math::tensor
