#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "library_nodes/math/cmath/cmath_function.h"
#include "library_nodes/math/math_node.h"
#include "types/primitive_type.h"

namespace velk::math::cmath {

inline constexpr StringEnumConstant LibraryNodeType_CMath = StringEnumConstant::of<"CMath">();
// The code older documents give C math nodes; it is read as "CMath".
inline constexpr StringEnumConstant LibraryNodeType_Intrinsic =
    StringEnumConstant::of<"Intrinsic">();

// _out = f(_in1, ...): one call of a C math library function on scalars of one floating-point
// type, which selects the single, double or extended-precision C function. It is emitted as
// the call itself and never expanded.
class CMathNode : public MathNode {
public:
    // Inputs "_in1" up to "_in3", as many as the function takes; the output "_out".
    CMathNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
              data_flow::DataFlowGraph& parent, CMathFunction function,
              types::PrimitiveType primitive_type);

    CMathFunction function() const { return function_; }
    types::PrimitiveType primitive_type() const { return primitive_type_; }

    // The C name of the call ("atan2f"); InvalidVELKException for a type that is not
    // floating-point.
    std::string name() const;

    // Throws InvalidVELKException for frexp and modf: they return a second result through a
    // pointer, which a node cannot pass, so no call of theirs would compile.
    void check_callable() const;

    // check_callable, then: the connectors' memlets must match in number and carry scalars of
    // the node's type (an integer type for the output of lround, llround, lrint and llrint).
    void validate(const Function& function) const override;
    // Holds no expressions.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override;
    symbolic::SymbolSet symbols() const override;
    // One operation, whatever the function.
    symbolic::Expression flop() const override;
    // Never lowered: the call is what generated code should contain.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

private:
    CMathFunction function_;
    types::PrimitiveType primitive_type_;
};

} // namespace velk::math::cmath
