#pragma once

#include <memory>
#include <unordered_map>

#include "codegen/instrumentation/instrumentation_info.h"
#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/element.h"

namespace velk {
class StructuredVELK;
}

namespace velk::codegen {

// The event set the runtime library measures for a region.
enum class InstrumentationEventType { CPU = 0, CUDA = 1, NONE = 2 };

// Which elements of a function are timed regions of the generated code, and the runtime-library
// calls written around each: a metadata record and init/enter before the region's code,
// exit/metrics/finalize after it. The elements must stay in the function until generation
// is over.
class InstrumentationPlan {
public:
    using Regions = std::unordered_map<const Element*, InstrumentationEventType>;

    InstrumentationPlan(const InstrumentationPlan&) = delete;
    InstrumentationPlan& operator=(const InstrumentationPlan&) = delete;
    virtual ~InstrumentationPlan() = default;

    // A plan without regions.
    static std::unique_ptr<InstrumentationPlan> none(StructuredVELK& function);
    // Every outermost loop a region: CUDA maps with the CUDA event set, all others with the
    // CPU one. Prints the number of regions.
    static std::unique_ptr<InstrumentationPlan> outermost_loops_plan(StructuredVELK& function);

    bool should_instrument(const Element& element) const { return regions_.contains(&element); }
    // Adds the element as a region or replaces its event type.
    void update(const Element& element, InstrumentationEventType event_type) {
        regions_[&element] = event_type;
    }

    // Both throw std::out_of_range for an element that is not a region: begin after writing
    // the record lines, end before writing anything. The extension is not used.
    void begin_instrumentation(const Element& element, PrettyPrinter& main,
                               LanguageExtension& extension, const InstrumentationInfo& info) const;
    void end_instrumentation(const Element& element, PrettyPrinter& main,
                             LanguageExtension& extension, const InstrumentationInfo& info) const;

    const Regions& regions() const { return regions_; }
    StructuredVELK& function() const { return function_; }

protected:
    InstrumentationPlan(StructuredVELK& function, Regions regions)
        : function_(function), regions_(std::move(regions)) {}

private:
    StructuredVELK& function_;
    Regions regions_;
};

} // namespace velk::codegen
