#pragma once

#include "ir/data_flow/data_flow_node.h"

namespace velk::data_flow {

// The order in which the sinks of a data-flow graph seed the deterministic node order: tasklets
// by code, then library nodes by code, then access nodes (constants included) by container
// name, equal keys by element id. Texts compare byte-wise, so the order is the same on every
// machine.
bool topological_sort_less(const DataFlowNode* a, const DataFlowNode* b);

} // namespace velk::data_flow
