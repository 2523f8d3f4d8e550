#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library_nodes/math/tensor/tensor_node.h"
#include "library_nodes/parameter_bound.h"
#include "symbolic/symbolic.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Conv = StringEnumConstant::of<"ml::Conv">();

// Y = the convolution of X ([N, C_in, D_0 .. D_(K-1)]) with the weights W ([C_out, C_in,
// kernel_shape...]) plus the optional bias B ([C_out]), over the K = |kernel_shape| spatial
// axes. Y is [N, C_out, O_0 .. O_(K-1)]. Empty strides and dilations mean 1 on every axis,
// empty pads 0. Only what reads inside X and W is accepted: padding and groups are refused by
// validation, as is a geometry whose output extent would be negative.
class ConvNode : public TensorNode {
public:
    ConvNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
             const std::vector<symbolic::Expression>& kernel_shape,
             const std::vector<symbolic::Expression>& strides,
             const std::vector<symbolic::Expression>& pads,
             const std::vector<symbolic::Expression>& dilations,
             symbolic::Expression output_channels, symbolic::Expression group);

    const std::vector<symbolic::Expression>& shape() const { return shape_; }
    const std::vector<symbolic::Expression>& kernel_shape() const { return kernel_shape_; }
    const std::vector<symbolic::Expression>& strides() const { return strides_; }
    const std::vector<symbolic::Expression>& pads() const { return pads_; }
    const std::vector<symbolic::Expression>& dilations() const { return dilations_; }
    const symbolic::Expression& output_channels() const { return output_channels_; }
    const symbolic::Expression& group() const { return group_; }

    symbolic::Expression stride(std::size_t axis) const;
    symbolic::Expression pad_begin(std::size_t axis) const;
    symbolic::Expression pad_end(std::size_t axis) const;
    symbolic::Expression dilation(std::size_t axis) const;
    // O_axis = floor((D + pads - dilation * (kernel - 1) - 1) / stride) + 1, and 0 when the
    // dilated kernel does not fit into the input: never below 0, so a loop bounded by it never
    // runs past the input.
    symbolic::Expression output_extent(std::size_t axis) const;

    // TensorNode's rules, the connectors "X" and "W", the lengths of the lists, then the
    // geometry (see check_geometry). Throws InvalidVELKException at the first rule broken.
    void validate(const Function& function) const override;
    // The rules that keep every read inside X and W: shape holds N, C_in and one extent per
    // kernel axis; group 1; no padding; then the parameter bounds known to fail.
    void check_geometry() const;
    // Per kernel axis: its extent, stride and dilation at least 1, and an input extent that
    // holds the dilated kernel. Where one fails at run time, nothing runs and Y keeps its
    // values.
    std::vector<library_nodes::ParameterBound> parameter_bounds() const;

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    std::string toStr() const override;
    std::vector<symbolic::Expression> integer_parameters() const override;
    bool supports_integer_types() const override { return false; }

    // A nest of maps over the elements of Y, each holding an accumulator reset to 0, loops
    // over input channels and kernel positions around one fused multiply-add, and the store
    // (plus the bias) into Y, inside a test of the parameter bounds not known to hold. Throws
    // on wrong connectors or geometry before changing anything; declines (false, nothing
    // changed) when the block cannot be reduced to the node and its access nodes or an
    // operand is not a container.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

private:
    std::vector<symbolic::Expression> shape_;
    std::vector<symbolic::Expression> kernel_shape_;
    std::vector<symbolic::Expression> strides_;
    std::vector<symbolic::Expression> pads_;
    std::vector<symbolic::Expression> dilations_;
    symbolic::Expression output_channels_;
    symbolic::Expression group_;
};

} // namespace velk::math::tensor
