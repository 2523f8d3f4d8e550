#pragma once

#include <initializer_list>
#include <optional>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/function.h"
#include "ir/structured_control_flow/block.h"
#include "symbolic/symbolic.h"
#include "types/scalar.h"

// What the BLAS expansions check before they change anything: an expansion rebuilds the
// whole block around its node, so it may only run when the block holds nothing else, and it
// addresses every operand from the start of its container, so operand memlets must not
// select anything themselves.
namespace velk::math::blas::expansion {

// The block whose graph holds node; null for a graph of anything else.
structured_control_flow::Block* owning_block(data_flow::LibraryNode& node);

// Whether every node of the graph is `node` or one of `operands` (repeats allowed), so that
// replacing the block loses nothing.
bool graph_holds_only(const data_flow::DataFlowGraph& graph, const data_flow::LibraryNode& node,
                      std::initializer_list<const data_flow::DataFlowNode*> operands);

// The scalar that `subset` selects in `base_type`, when that is a floating-point scalar;
// nothing when the subset does not fit the type or selects anything else.
std::optional<types::Scalar> floating_element(const Function& function,
                                              const types::IType& base_type,
                                              const symbolic::Subset& subset);

// An access node of a container (not a constant) fed by nothing, or null.
data_flow::AccessNode* source_container(data_flow::Memlet& memlet);

} // namespace velk::math::blas::expansion
