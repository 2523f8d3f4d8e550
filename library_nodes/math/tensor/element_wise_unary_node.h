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

// Y = f(X) element by element over a flat tensor of `shape` (outermost dimension first; empty
// for a single element). The expansion replaces the node's block by one sequential map per
// dimension, and the kind computes one element in the innermost body (expand_operation).
class ElementWiseUnaryNode : public TensorNode {
public:
    const std::vector<symbolic::Expression>& shape() const { return shape_; }

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::vector<symbolic::Expression> integer_parameters() const override;

    // X, read element by element; not the extra scalar inputs ("alpha"), which every
    // element reads again.
    InPlace in_place(const std::string& input) const override {
        return input == "X" ? InPlace::PerElement : InPlace::Never;
    }
    // The shape through X and Y; the extra inputs are not counted.
    Accessed accessed(const std::string& connector) const override;

    // Declines (false, nothing changed) unless the node has one output memlet, one input
    // memlet into "X" and at most one into each other input, and its block can be reduced to the node and its two access nodes
    // (expansion::isolate_node).
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

    // Appends to body one block computing the element `subset` of output from input: input
    // is a container or a literal, both types are those of the node's memlets.
    virtual bool expand_operation(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager,
                                  structured_control_flow::Sequence& body,
                                  const std::string& input_name, const std::string& output_name,
                                  const types::IType& input_type, const types::IType& output_type,
                                  const symbolic::Subset& subset) = 0;

protected:
    ElementWiseUnaryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, data_flow::DataFlowGraph& parent,
                         const data_flow::LibraryNodeCode& code,
                         const std::vector<symbolic::Expression>& shape);

    // The block most kinds append: X and Y as expansion::add_operand and
    // expansion::operand_subset make them, and the node `operation` adds to the block, read
    // through input_connector and written through "_out".
    void add_element_block(
        builder::StructuredVELKBuilder& builder, structured_control_flow::Sequence& body,
        const std::string& input_name, const std::string& output_name,
        const types::IType& input_type, const types::IType& output_type,
        const symbolic::Subset& subset, const std::string& input_connector,
        const std::function<data_flow::CodeNode&(structured_control_flow::Block&)>& operation)
        const;

private:
    std::vector<symbolic::Expression> shape_;
};

} // namespace velk::math::tensor
