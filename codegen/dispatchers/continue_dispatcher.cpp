/*
 * Writes a single statement to the body; globals and snippets stay untouched.
 */
#include "codegen/dispatchers/continue_dispatcher.h"

#include <ostream>

namespace velk::codegen {

void ContinueDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    main << "continue;" << std::endl;
}

} // namespace velk::codegen
