/*
 * Appends four steps to a chain that already holds both parts of X; only the last one writes the
 * chain's output.
 */
#include "library_nodes/math/tensor/negative_branch.h"

#include "ir/data_flow/tasklet_code.h"

namespace velk::math::tensor {

void add_negative_branch(ElementChain& chain, const ElementChain::Value& alpha,
                         const ElementChain::Value& negative,
                         const ElementChain::Value& positive) {
    using Target = ElementChain::Target;
    const ElementChain::Value product =
        chain.tasklet(data_flow::fp_mul, {alpha, negative}, Target::Temporary);
    // For an infinite alpha and negative 0, the product is NaN and the root 0, so the fmax below
    // keeps 0.
    const ElementChain::Value root =
        chain.cmath(cmath::CMathFunction::sqrt, {negative}, Target::Temporary);
    const ElementChain::Value kept =
        chain.cmath(cmath::CMathFunction::fmax, {product, root}, Target::Temporary);
    chain.tasklet(data_flow::fp_add, {positive, kept}, Target::Output);
}

} // namespace velk::math::tensor
