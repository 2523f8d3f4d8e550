#pragma once

#include <string>

#include "ir/data_flow/access_node.h"
#include "ir/structured_control_flow/block.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::builder {
class StructuredVELKBuilder;
}

// The start value of a reduction written into one output element. "-INFINITY" and "INFINITY"
// stand for the lowest and highest values of the element type, which for integer types must be
// spelled as literals the literal rule admits and C++ reads exactly: the signed 64-bit minimum
// and the 128-bit extremes have no such literal and are computed by tasklets instead.
namespace velk::math::tensor::expansion {

// Adds to block the data flow that writes `identity`, in output_type's element type, to the
// element `subset` of the container output_name; returns the access node written.
data_flow::AccessNode& add_identity(builder::StructuredVELKBuilder& builder,
                                    structured_control_flow::Block& block,
                                    const std::string& identity, const std::string& output_name,
                                    const symbolic::Subset& subset,
                                    const types::IType& output_type);

} // namespace velk::math::tensor::expansion
