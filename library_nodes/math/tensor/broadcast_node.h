#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library_nodes/math/tensor/tensor_node.h"
#include "symbolic/symbolic.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Broadcast =
    StringEnumConstant::of<"ml::Broadcast">();

// Y of `output_shape` = X of `input_shape` repeated along its size-1 dimensions. Dimensions
// pair by position from the outermost (stored documents rely on this): input dimension d
// with output dimension d, and the output dimensions beyond the input's rank repeat the
// input. A size counts as 1 only when it is the integer 1, not a symbol that is 1 at run time.
class BroadcastNode : public TensorNode {
public:
    BroadcastNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                  data_flow::DataFlowGraph& parent,
                  const std::vector<symbolic::Expression>& input_shape,
                  const std::vector<symbolic::Expression>& output_shape);

    const std::vector<symbolic::Expression>& input_shape() const { return input_shape_; }
    const std::vector<symbolic::Expression>& output_shape() const { return output_shape_; }

    // TensorNode's rules, then the shapes: the output has a rank, and each input dimension is
    // 1 or structurally equal to its paired output dimension (1 where there is none), since
    // anything else would read past the input. InvalidVELKException "BroadcastNode: ...".
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    std::vector<symbolic::Expression> integer_parameters() const override;
    // The input shape through X, the output shape through Y.
    Accessed accessed(const std::string& connector) const override;
    // One sequential map per output dimension over fresh Int64 containers "_i<d>..." whose
    // body assigns the paired input element. Declines (false, nothing changed) unless the node
    // has one input and one output memlet and its block can be reduced to the node and its
    // access nodes; throws the shape errors of validate before changing anything.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;
    bool supports_integer_types() const override { return true; }

private:
    void check_shapes() const;

    std::vector<symbolic::Expression> input_shape_;
    std::vector<symbolic::Expression> output_shape_;
};

} // namespace velk::math::tensor
