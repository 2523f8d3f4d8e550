#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library_nodes/math/blas/blas_types.h"
#include "library_nodes/math/math_node.h"
#include "types/scalar.h"

namespace velk::math::blas {

// The base of the BLAS nodes: a math node with an element precision, which selects the
// routine the emitters call and the scalar type the expansions compute in.
class BLASNode : public MathNode {
public:
    BLAS_Precision precision() const { return precision_; }

    // Double for d, Float for s, Half for h; Void for every other value (complex precisions
    // and numbers outside the enumeration), which no expansion can compute in.
    types::PrimitiveType scalar_primitive() const;

protected:
    BLASNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
             const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
             const data_flow::ImplementationType& implementation_type, BLAS_Precision precision);

private:
    BLAS_Precision precision_;
};

} // namespace velk::math::blas
