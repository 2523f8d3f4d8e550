#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/tensor_node.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::structured_control_flow {
class Block;
class Sequence;
} // namespace velk::structured_control_flow

namespace velk::math::tensor {

// C = A op B element by element over a flat tensor of `shape` (outermost dimension first;
// empty for a single element). Buffers are all indexed by the same element, never broadcast;
// a scalar operand is read whole for every element. The expansion replaces the node's block
// by one sequential map per dimension, and the kind computes one element in the innermost
// body (expand_operation).
class ElementWiseBinaryNode : public TensorNode {
public:
    const std::vector<symbolic::Expression>& shape() const { return shape_; }

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::vector<symbolic::Expression> integer_parameters() const override;

    // A and B are read at the element the output is written at.
    InPlace in_place(const std::string&) const override { return InPlace::PerElement; }
    // The shape, through every connector.
    Accessed accessed(const std::string& connector) const override;

    // Declines (false, nothing changed) unless the node has exactly two input memlets and one
    // output memlet and its block can be reduced to the node and its access nodes
    // (expansion::isolate_node).
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

    // Appends to body one block computing the element `subset` of c from a and b: operands
    // are containers or literals, the types those of the node's memlets.
    virtual bool expand_operation(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager,
                                  structured_control_flow::Sequence& body,
                                  const std::string& a_name, const std::string& b_name,
                                  const std::string& c_name, const types::IType& a_type,
                                  const types::IType& b_type, const types::IType& c_type,
                                  const symbolic::Subset& subset) = 0;

protected:
    ElementWiseBinaryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                          graph::Vertex vertex, data_flow::DataFlowGraph& parent,
                          const data_flow::LibraryNodeCode& code,
                          const std::vector<symbolic::Expression>& shape);

    // The block every kind appends: A, B and C as expansion::add_operand and
    // expansion::operand_subset make them (one access node when A and B name one container,
    // as a code node must read a container through one), and the node `operation` adds to
    // the block, read through "_in1" and "_in2" and written through "_out".
    void add_element_block(
        builder::StructuredVELKBuilder& builder, structured_control_flow::Sequence& body,
        const std::string& a_name, const std::string& b_name, const std::string& c_name,
        const types::IType& a_type, const types::IType& b_type, const types::IType& c_type,
        const symbolic::Subset& subset,
        const std::function<data_flow::CodeNode&(structured_control_flow::Block&)>& operation)
        const;

private:
    std::vector<symbolic::Expression> shape_;
};

} // namespace velk::math::tensor
