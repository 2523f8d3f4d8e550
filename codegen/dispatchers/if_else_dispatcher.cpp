#include "codegen/dispatchers/if_else_dispatcher.h"

#include <ostream>

#include "codegen/dispatchers/sequence_dispatcher.h"

namespace velk::codegen {

void IfElseDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                     CodeSnippetFactory& snippets) {
    for (std::size_t i = 0; i < node().size(); ++i) {
        auto [branch, condition] = node().at(i);
        main << (i == 0 ? "if" : "else if") << "(" << language_extension_.expression(condition)
             << ")" << std::endl;
        main << "{" << std::endl;
        main.setIndent(main.indent() + 4);
        SequenceDispatcher body(language_extension_, function_, analysis_manager_, branch,
                                instrumentation_plan_, arg_capture_plan_);
        body.dispatch(main, globals, snippets);
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
    }
}

} // namespace velk::codegen
