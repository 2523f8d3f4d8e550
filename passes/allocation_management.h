#pragma once

// Folds an Alloca or Malloc that sets a pointer at the top level of a function into the
// pointer's storage type (allocated by generated code at entry), and a Free after every other
// use into a managed release at every exit. Refused: a size whose symbols may change before
// the allocation ("ResizedArgumentKeepsTheAllocation"), and a managed release that an earlier
// Return would run before the pointer is allocated ("EarlyReturnKeepsTheFree").

#include <string>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace data_flow {
class DataFlowGraph;
class LibraryNode;
}  // namespace data_flow

namespace passes {

class AllocationManagement : public visitor::NonStoppingStructuredVELKVisitor {
public:
    AllocationManagement(builder::StructuredVELKBuilder& builder,
                         analysis::AnalysisManager& analysis_manager);

    // True when a library node of the block was folded away.
    bool accept(structured_control_flow::Block& block) override;

    bool can_be_applied_allocation(data_flow::DataFlowGraph& graph,
                                   data_flow::LibraryNode& library_node);
    void apply_allocation(data_flow::DataFlowGraph& graph, data_flow::LibraryNode& library_node);
    bool can_be_applied_deallocation(data_flow::DataFlowGraph& graph,
                                     data_flow::LibraryNode& library_node);
    void apply_deallocation(data_flow::DataFlowGraph& graph, data_flow::LibraryNode& library_node);
};

template <>
inline std::string VisitorPass<AllocationManagement>::name() const {
    return "AllocationManagement";
}

}  // namespace passes
}  // namespace velk
