#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "analysis/analysis.h"
#include "symbolic/symbolic.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

// One argument of a region.
struct RegionArgument {
    bool is_input;   // read, viewed or moved in the region
    bool is_used;    // always true
    bool is_output;  // written, viewed or moved in the region
    bool is_scalar;  // the outer type is a Scalar
    bool is_ptr;     // the outer type is a Pointer or an Array, or is unknown
};

// A region (a control-flow subtree, often a loop) seen as a function of its own: the containers
// it takes from outside (arguments of the function, externals, and containers also used outside
// the region) and those it keeps to itself (locals), with the roles, outer types and byte sizes
// of its arguments. Argument capture and offloading copy that many bytes, so a size is given
// only where it is founded: from a defined access range whose first index is proven not to go
// below 0 (arguments_analysis_test: "ANegativeFirstIndexLeavesTheSizeUnknown"); otherwise the
// size is the allocation's run-time size where the caller allows that, or unknown. A range is
// read under the bounds of the loops of the region's nest that hold every access of its
// container (they hold where those bodies run), and the sizes it gives are 0 wherever the
// region leaves the container alone, evaluated before it runs
// (arguments_analysis_test: "ConditionalSizesAreZeroWhereTheNestDoesNotRun"). The offset of an
// argument is where its accesses start: the bytes from offset up to size run from the first
// element the region accesses to the last, so a copy of them touches nothing the region does
// not (offloading copies just those).
//
// Everything is computed on the first request for a region and kept: entries once made are
// never replaced. A size request after a failed one computes again (never reading a missing
// answer). Results iterate in name order.
class ArgumentsAnalysis : public Analysis {
public:
    using SizeMap = std::map<std::string, symbolic::Expression>;

    explicit ArgumentsAnalysis(StructuredVELK& function);

    // Nothing: regions are analysed on request.
    void run(AnalysisManager& analysis_manager) override;

    const std::map<std::string, RegionArgument>& arguments(
        AnalysisManager& analysis_manager, structured_control_flow::ControlFlowNode& region);
    const std::set<std::string>& locals(AnalysisManager& analysis_manager,
                                        structured_control_flow::ControlFlowNode& region);
    // Whether every container used in the region has a known outer type.
    bool inferred_types(AnalysisManager& analysis_manager,
                        structured_control_flow::ControlFlowNode& region);

    // Bytes of each argument, and of one innermost element of it; a size may name the
    // function's symbols and is evaluated at run time. With allow_dynamic_sizes, a pointer whose
    // accesses give no extent from its start is left out of the byte sizes instead of failing:
    // nothing at run time can tell how far such a pointer may be read. Throws
    // std::runtime_error with the reason when an argument cannot be sized.
    const SizeMap& argument_sizes(AnalysisManager& analysis_manager,
                                  structured_control_flow::ControlFlowNode& region,
                                  bool allow_dynamic_sizes);
    const SizeMap& argument_element_sizes(AnalysisManager& analysis_manager,
                                          structured_control_flow::ControlFlowNode& region,
                                          bool allow_dynamic_sizes);
    // Bytes before the first element the region accesses of each sized argument, counted like
    // the sizes and 0 where they are: for scalars, for an array sized by its declared extent,
    // and wherever the region does nothing.
    const SizeMap& argument_offsets(AnalysisManager& analysis_manager,
                                    structured_control_flow::ControlFlowNode& region,
                                    bool allow_dynamic_sizes);
    // Whether every argument got a size (or, with allow_dynamic_sizes, was left out as said
    // above); never throws for an argument that cannot be sized.
    bool argument_size_known(AnalysisManager& analysis_manager,
                             structured_control_flow::ControlFlowNode& region,
                             bool allow_dynamic_sizes);

    // Classifies the region's containers.
    void find_arguments_and_locals(AnalysisManager& analysis_manager,
                                   structured_control_flow::ControlFlowNode& region);
    // Sizes the region's arguments; a failure throws, or with do_not_throw is recorded as
    // "sizes not known" and ends the computation.
    void collect_arg_sizes(AnalysisManager& analysis_manager,
                           structured_control_flow::ControlFlowNode& region,
                           bool allow_dynamic_sizes, bool do_not_throw);

private:
    using Region = const structured_control_flow::ControlFlowNode*;
    // Whether table 6 says the sizes are known; a region without an answer counts as not.
    bool sizes_known(Region region) const;
    const SizeMap& sizes_of(std::unordered_map<Region, SizeMap>& table,
                            AnalysisManager& analysis_manager,
                            structured_control_flow::ControlFlowNode& region,
                            bool allow_dynamic_sizes);

    std::unordered_map<Region, std::map<std::string, RegionArgument>> arguments_;
    std::unordered_map<Region, std::set<std::string>> locals_;
    std::unordered_map<Region, bool> inferred_types_;
    std::unordered_map<Region, SizeMap> argument_sizes_;
    std::unordered_map<Region, SizeMap> argument_element_sizes_;
    std::unordered_map<Region, SizeMap> argument_offsets_;
    std::unordered_map<Region, bool> argument_size_known_;
};

}  // namespace analysis
}  // namespace velk
