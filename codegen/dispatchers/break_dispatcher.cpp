/*
 * Writes a single statement to the body; globals and snippets stay untouched.
 */
#include "codegen/dispatchers/break_dispatcher.h"

#include <ostream>

namespace velk::codegen {

void BreakDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    main << "break;" << std::endl;
}

} // namespace velk::codegen
