#include "codegen/dispatchers/sequential_map_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/for_dispatcher.h"

namespace velk::codegen {

void SequentialMapDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                            CodeSnippetFactory& snippets) {
    main << "// Map" << std::endl;
    emit_for_loop(node(), main, globals, snippets, language_extension_, function_,
                  analysis_manager_, instrumentation_plan_, arg_capture_plan_);
}

// The loop summary and the operation count of the nest are not known to the generator; the
// region is reported without them.
InstrumentationInfo SequentialMapDispatcher::instrumentation_info() const {
    return InstrumentationInfo(node().element_id(), ElementType_Map, TargetType_SEQUENTIAL,
                               analysis::LoopInfo{}, {});
}

} // namespace velk::codegen
