/*
 * Emits a while node as an unconditional loop around its body sequence, and describes it as a
 * while region without asking for flop information.
 */
#include "codegen/dispatchers/while_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/loop_region_info.h"
#include "codegen/dispatchers/sequence_dispatcher.h"

namespace velk::codegen {

void WhileDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                    CodeSnippetFactory& snippets) {
    main << "while (1)" << std::endl;
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
    SequenceDispatcher body(language_extension_, function_, analysis_manager_, node().root(),
                            instrumentation_plan_, arg_capture_plan_);
    // Calling dispatch and not dispatch_node lets the body sequence receive its own framing. The
    // sequence indents its children once more: with the loop at column 0, the body's framing
    // stands at 4 and its children at 8.
    body.dispatch(main, globals, snippets);
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

InstrumentationInfo WhileDispatcher::instrumentation_info() const {
    return loop_region_info(node(), ElementType_While, TargetType_SEQUENTIAL, analysis_manager_,
                            language_extension_, /*with_flop=*/false);
}

} // namespace velk::codegen
