#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/ordered_map.h"
#include "ir/structured_control_flow/control_flow_node.h"
#include "symbolic/symbolic.h"
#include "types/primitive_type.h"

namespace velk {
class StructuredVELK;
namespace analysis {
class AnalysisManager;
struct RegionArgument;
} // namespace analysis
namespace types {
class IType;
}
} // namespace velk

namespace velk::codegen {

// What is recorded of one variable of one capture region.
struct CaptureVarPlan {
    CaptureVarPlan(bool capture_input, bool capture_output, std::int32_t arg_idx,
                   bool is_external, types::PrimitiveType inner_type, symbolic::Expression size,
                   bool is_scalar)
        : capture_input(capture_input), capture_output(capture_output), arg_idx(arg_idx),
          is_external(is_external), inner_type(inner_type), size(std::move(size)),
          is_scalar(is_scalar) {}

    bool capture_input;   // recorded when the region is entered
    bool capture_output;  // recorded when the region is left
    std::int32_t arg_idx; // position among the region's non-function arguments, in name order
    bool is_external;
    types::PrimitiveType inner_type;  // scalar kind of the innermost element
    symbolic::Expression size;        // byte size, evaluated at run time
    bool is_scalar;                   // passed by address rather than by value
    // Why the argument is not recorded (its extent is not known, so no byte of it can be read
    // safely); the manifest names it instead. Empty for a recorded argument.
    std::string omitted;
};

// Which control-flow nodes record their arguments at run time, and the capture calls written
// around each: an enable check and the entry captures before the node's code, the exit captures
// and the region's end after it. A region may have no variables and is still framed. The nodes
// must stay in the function until generation is over.
class ArgCapturePlan {
public:
    // Written in the order the variables were entered: the same text in every run.
    using Variables = OrderedMap<std::string, CaptureVarPlan>;
    using Regions = std::unordered_map<const structured_control_flow::ControlFlowNode*, Variables>;

    ArgCapturePlan(const ArgCapturePlan&) = delete;
    ArgCapturePlan& operator=(const ArgCapturePlan&) = delete;
    virtual ~ArgCapturePlan() = default;

    // A plan without regions.
    static std::unique_ptr<ArgCapturePlan> none(StructuredVELK& function);
    // The whole function as one region.
    static std::unique_ptr<ArgCapturePlan> root(StructuredVELK& function);
    // One region per outermost loop.
    static std::unique_ptr<ArgCapturePlan> outermost_loops_plan(StructuredVELK& function);

    // The variables of one region: every argument of the region that is not of function type,
    // indexed in name order. All or nothing: a region with an argument whose type, size or
    // layout is not known gets no variables (it is still framed). Prints the number of
    // variables when it gets them.
    static Variables create_capture_plan(StructuredVELK& function,
                                         analysis::AnalysisManager& analysis_manager,
                                         structured_control_flow::ControlFlowNode& node);
    // Enters one argument of the region unless it is already there; false when its type is
    // not known or its innermost element is void. A pointer without a size is entered as
    // omitted, with the reason.
    static bool add_capture_plan(StructuredVELK& function,
                                 analysis::AnalysisManager& analysis_manager,
                                 structured_control_flow::ControlFlowNode& node,
                                 const std::string& name, const analysis::RegionArgument& argument,
                                 int index, bool is_external, Variables& variables);

    bool should_instrument(const structured_control_flow::ControlFlowNode& node) const {
        return regions_.contains(&node);
    }

    // Both throw std::out_of_range for a node that is not a region, after the enable and
    // condition lines they write first.
    void begin_instrumentation(const structured_control_flow::ControlFlowNode& node,
                               PrettyPrinter& main, LanguageExtension& extension) const;
    void end_instrumentation(const structured_control_flow::ControlFlowNode& node,
                             PrettyPrinter& main, LanguageExtension& extension) const;

    // One capture call per variable recorded on entry (after false) or on exit (after true).
    void emit_arg_captures(PrettyPrinter& main, LanguageExtension& extension,
                           const Variables& variables, bool after, std::string region_id) const;

    const Regions& regions() const { return regions_; }
    StructuredVELK& function() const { return function_; }

protected:
    ArgCapturePlan(StructuredVELK& function, Regions regions)
        : function_(function), regions_(std::move(regions)) {}

private:
    // add_capture_plan with the argument's outer type already looked up (null: none).
    static bool add_capture_plan(analysis::AnalysisManager& analysis_manager,
                                 structured_control_flow::ControlFlowNode& node,
                                 const std::string& name, const analysis::RegionArgument& argument,
                                 int index, bool is_external, const types::IType* outer_type,
                                 Variables& variables);

    StructuredVELK& function_;
    Regions regions_;
};

} // namespace velk::codegen
