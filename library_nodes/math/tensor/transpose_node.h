#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library_nodes/math/tensor/tensor_node.h"
#include "symbolic/symbolic.h"

namespace velk::math::tensor {

inline constexpr StringEnumConstant LibraryNodeType_Transpose =
    StringEnumConstant::of<"ml::Transpose">();

// Y = X of `shape` with its axes permuted: output dimension j is input dimension perm[j], so
// Y has the extents shape[perm[j]]. Each tensor is stored row-major in its own shape.
class TransposeNode : public TensorNode {
public:
    // An empty perm means the reversed axes. Throws std::invalid_argument "Permutation rank
    // must match shape rank" for a perm of another length, and "Permutation must hold every
    // axis exactly once" for one that is not a permutation of 0 .. rank - 1 (the expansion
    // would index past the shape and the loop variables).
    TransposeNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                  data_flow::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                  const std::vector<std::int64_t>& perm);

    const std::vector<symbolic::Expression>& shape() const { return shape_; }
    const std::vector<std::int64_t>& perm() const { return perm_; }

    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    std::vector<symbolic::Expression> integer_parameters() const override;
    // The shape, through X and through Y.
    Accessed accessed(const std::string& connector) const override;
    // One sequential map per input dimension (Int64 "_i" variables), walking X in storage
    // order, whose body assigns each input element to its permuted place. Declines (false,
    // nothing changed) unless the node has one input and one output memlet and its block can
    // be reduced to the node and its access nodes.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;
    bool supports_integer_types() const override { return true; }

private:
    std::vector<symbolic::Expression> shape_;
    std::vector<std::int64_t> perm_;
};

} // namespace velk::math::tensor
