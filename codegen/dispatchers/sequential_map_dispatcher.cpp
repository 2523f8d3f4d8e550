/*
 * Emits a map as a plain for loop through the shared loop emitter, yet reports it to the timing
 * plan as a map element.
 */
#include "codegen/dispatchers/sequential_map_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/loop_region_info.h"
#include "codegen/dispatchers/for_dispatcher.h"

namespace velk::codegen {

void SequentialMapDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                            CodeSnippetFactory& snippets) {
    main << "// Map" << std::endl;
    // The map's own prologues are already printed by NodeDispatcher::dispatch at this point; the
    // plans are passed on for the emission of the loop.
    emit_for_loop(node(), main, globals, snippets, language_extension_, function_,
                  analysis_manager_, instrumentation_plan_, arg_capture_plan_);
}

InstrumentationInfo SequentialMapDispatcher::instrumentation_info() const {
    return loop_region_info(node(), ElementType_Map, TargetType_SEQUENTIAL, analysis_manager_,
                            language_extension_, /*with_flop=*/true);
}

} // namespace velk::codegen
