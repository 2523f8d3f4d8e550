#pragma once

#include <string>

#include "passes/pass.h"
#include "symbolic/symbolic.h"

namespace velk {
class StructuredVELK;
namespace data_flow {
class DataFlowGraph;
class Tasklet;
}  // namespace data_flow
namespace structured_control_flow {
class Block;
class Sequence;
}  // namespace structured_control_flow

namespace passes {

// Turns a block's single integer tasklet over scalars into an assignment on a new transition
// before it. A shift right becomes a division only of a value proven non-negative: -1 >> 1 is
// -1, the division 0 (symbol_promotion_test: "ShiftOfANegativeValueStays").
class SymbolPromotion : public Pass {
public:
    std::string name() const override { return "SymbolPromotion"; }

    // Promotes every block that qualifies, in one walk.
    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;

    // Whether the block that owns graph can be promoted. Only an arithmetic shift right asks
    // the manager, for the bounds that hold in the block.
    bool can_be_applied(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager,
                        data_flow::DataFlowGraph& graph);

    // Promotes block, a child of sequence; can_be_applied must have answered true for it.
    // InvalidVELKException "SymbolPromotion: Invalid tasklet code" for a code without a
    // symbolic form.
    void apply(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager,
               structured_control_flow::Sequence& sequence, structured_control_flow::Block& block);

    // The value flowing into an input connector of the tasklet: the integer of a constant
    // ("true" 1, "false" 0, else its leading decimal integer), else the container's symbol;
    // empty when no memlet ends at the connector.
    static symbolic::Expression as_symbol(const data_flow::DataFlowGraph& graph,
                                          const data_flow::Tasklet& tasklet,
                                          const std::string& connector);

    // Whether an assign copies an unsigned constant into a signed container without loss.
    static bool is_safe_constant_assign(StructuredVELK& function, data_flow::DataFlowGraph& graph,
                                        data_flow::Tasklet& tasklet);
};

}  // namespace passes
}  // namespace velk
