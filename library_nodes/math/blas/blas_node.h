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
    // Refuses the first memlet on one of the connectors (inputs, then outputs) whose element
    // type is not scalar_primitive(): a CBLAS routine of one precision cannot take another's
    // arrays, nor can the expansion compute in it. Throws InvalidVELKException "Library node
    // <id> (<code>): precision <letter> does not match the element type <type> of
    // <container>".
    void check_precision(const std::vector<std::string>& connectors) const;

    // Refuses the first memlet on one of the `arrays` connectors that carries anything but a
    // pointer or an array (an element selected by a subset), then the first on one of the
    // `scalars` connectors that carries anything but a scalar: the emitted call takes the
    // whole operand, and its scalars by value. Throws InvalidVELKException "Library node <id>
    // (<code>): __A must carry a pointer or an array, not Double" (or "... must carry a
    // scalar, not ...").
    void check_operand_kinds(const Function& function, const std::vector<std::string>& arrays,
                             const std::vector<std::string>& scalars) const;

    BLASNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
             data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
             const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
             const data_flow::ImplementationType& implementation_type, BLAS_Precision precision);

private:
    BLAS_Precision precision_;
};

} // namespace velk::math::blas
