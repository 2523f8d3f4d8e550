#pragma once

#include <string>
#include <vector>

#include "ir/data_flow/access_node.h"
#include "ir/function.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/sequence.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::builder {
class StructuredVELKBuilder;
}

// The loop frame that element-wise expansions put in place of a node's block, and the
// addressing of operands inside it. Tensors are flat and row-major, so every buffer operand
// is addressed by one linear index of the current element.
namespace velk::math::tensor::expansion {

// The innermost body of a new loop nest and the index of the element it computes.
struct ElementLoopNest {
    structured_control_flow::Sequence& body;
    // The row-major offset of the element; empty for rank 0.
    symbolic::Subset element;
    // The loop variable of each dimension, outermost first.
    std::vector<symbolic::Symbol> variables;
};

// A new sequence just before block, in the same parent, that takes over the assignments of
// the block's transition, holding one sequential map per dimension of shape (outermost
// first) over fresh Int64 containers named from "_i", so an extent <= 0 runs no iteration.
// The element's offset is computed in 64 bits whatever the extents' type.
// Everything takes the block's debug information.
ElementLoopNest add_element_loop_nest(builder::StructuredVELKBuilder& builder,
                                      structured_control_flow::Block& block,
                                      const std::vector<symbolic::Expression>& shape);

// The number of elements of a tensor of shape: the product of its extents, 1 for rank 0.
symbolic::Expression element_count(const std::vector<symbolic::Expression>& shape);

// The row-major offset of indices in a tensor of extents: the sum of each index times the
// product of the extents after it, computed in 64 bits whatever the extents' type.
symbolic::Expression row_major_offset(const Function& function,
                                      const std::vector<symbolic::Expression>& indices,
                                      const std::vector<symbolic::Expression>& extents);

// Removes block, which add_element_loop_nest has replaced, with everything it holds.
void remove_replaced_block(builder::StructuredVELKBuilder& builder,
                           structured_control_flow::Block& block);

// What an operand of `type` reads or a result writes of the element: a scalar is whole; a
// buffer is indexed by the element, or at 0 for rank 0 (an empty subset would name the
// pointer itself, not its first element).
symbolic::Subset operand_subset(const types::IType& type, const symbolic::Subset& element);

// An access node of the container `name`, or, when the function has none, a constant whose
// text is name (a literal the front end passed) of `type`.
data_flow::AccessNode& add_operand(builder::StructuredVELKBuilder& builder,
                                   structured_control_flow::Block& block, const std::string& name,
                                   const types::IType& type);

} // namespace velk::math::tensor::expansion
