/*
 * Builds the loops around an element-wise computation and works out how operands are addressed
 * inside them. add_element_loop_nest inserts the nest beside the block it replaces and leaves that
 * block in place, so a caller can still read its memlets while filling the body;
 * remove_replaced_block then finishes the exchange. The element index from the nest is passed to
 * operand_subset, which adapts it to scalars and to rank 0.
 */
#include "library_nodes/math/tensor/element_wise_expansion.h"

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/schedule_type.h"
#include "library_nodes/math/wide_sizes.h"
#include "types/scalar.h"

namespace velk::math::tensor::expansion {

namespace scf = structured_control_flow;

ElementLoopNest add_element_loop_nest(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                      const std::vector<symbolic::Expression>& shape) {
    scf::Sequence& parent = builder.parent(block);
    const std::size_t position = static_cast<std::size_t>(parent.index(block));
    const DebugInfo debug_info = block.debug_info();
    // Copied by value before the insertion below changes parent.
    const scf::Assignments assignments = parent.at(position).second.assignments();
    scf::Sequence* current = &builder.add_sequence_before(parent, block, assignments, debug_info);

    symbolic::Expression index = symbolic::zero();
    std::vector<symbolic::Symbol> variables;
    for (const symbolic::Expression& extent : shape) {
        // The container is added before the next dimension asks for a name, so the loop variables
        // stay distinct.
        const std::string name = builder.find_new_name("_i");
        // Signed, like the extents: an unsigned counter would compare against a negative
        // extent converted to 2^64 - 1 and run on.
        builder.add_container(name, types::Scalar(types::PrimitiveType::Int64));
        const symbolic::Symbol variable = symbolic::symbol(name);
        scf::Map& map = builder.add_map(*current, variable, symbolic::Lt(variable, extent),
                                        symbolic::zero(), symbolic::add(variable, symbolic::one()),
                                        scf::ScheduleType_Sequential::create(), {}, debug_info);
        // The next dimension nests inside this map. With an empty shape current stays the new
        // sequence, so the body runs once.
        current = &map.root();
        // Builds the row-major index from the outermost dimension inwards. For shape {2, 3, 4} at
        // (1, 2, 3) it goes 1, then 1 * 3 + 2 = 5, then 5 * 4 + 3 = 23.
        index = symbolic::add(symbolic::mul(index, extent), variable);
        variables.push_back(variable);
    }
    symbolic::Subset element;
    if (!shape.empty()) element.push_back(widened(builder.subject(), index));
    return {*current, element, variables};
}

// Starting from one makes the empty product 1; {2, 3, 4} gives 24, and a zero extent gives 0.
symbolic::Expression element_count(const std::vector<symbolic::Expression>& shape) {
    symbolic::Expression count = symbolic::one();
    for (const symbolic::Expression& extent : shape) count = symbolic::mul(count, extent);
    return count;
}

// indices needs at least as many entries as extents. Indices {1, 2, 3} in extents {2, 3, 4} give 3
// * 1 + 2 * 4 + 1 * 12 = 23, the same offset the loop nest computes.
symbolic::Expression row_major_offset(const Function& function,
                                      const std::vector<symbolic::Expression>& indices,
                                      const std::vector<symbolic::Expression>& extents) {
    symbolic::Expression offset = symbolic::zero();
    symbolic::Expression stride = symbolic::one();
    // Runs from the innermost dimension, whose stride is 1. Testing before the decrement lets the
    // unsigned counter stop after 0 without wrapping.
    for (std::size_t i = extents.size(); i-- > 0;) {
        offset = symbolic::add(offset, symbolic::mul(indices[i], stride));
        stride = symbolic::mul(stride, extents[i]);
    }
    return widened(function, offset);
}

void remove_replaced_block(builder::StructuredVELKBuilder& builder, scf::Block& block) {
    scf::Sequence& parent = builder.parent(block);
    // The position is looked up again because the inserted sequence has shifted the block: one
    // that stood at 2 now stands at 3.
    builder.remove_child(parent, static_cast<std::size_t>(parent.index(block)));
}

symbolic::Subset operand_subset(const types::IType& type, const symbolic::Subset& element) {
    // Tested before the rank, so a scalar keeps an empty subset even when element is empty too.
    if (type.type_id() == types::TypeID::Scalar) return {};
    if (element.empty()) return {symbolic::zero()};
    return element;
}

data_flow::AccessNode& add_operand(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                   const std::string& name, const types::IType& type) {
    // A container wins over a literal of the same text; type matters just for the constant.
    if (builder.subject().exists(name)) return builder.add_access(block, name);
    return builder.add_constant(block, name, type);
}

} // namespace velk::math::tensor::expansion
