#include "codegen/dispatchers/if_else_dispatcher.h"

#include <ostream>
#include <string>

#include "codegen/dispatchers/sequence_dispatcher.h"

namespace velk::codegen {

namespace {

// The condition without a pair of parentheses around all of it: the printer puts equalities in
// parentheses, and clang warns on "if((a == b))" in every compile.
std::string without_outer_parentheses(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return text;
    int depth = 0;
    for (std::size_t k = 0; k + 1 < text.size(); ++k) {
        if (text[k] == '(') ++depth;
        if (text[k] == ')') --depth;
        if (depth == 0) return text;  // the first parenthesis closes before the end
    }
    return text.substr(1, text.size() - 2);
}

} // namespace

void IfElseDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                     CodeSnippetFactory& snippets) {
    for (std::size_t i = 0; i < node().size(); ++i) {
        auto [branch, condition] = node().at(i);
        main << (i == 0 ? "if" : "else if") << "("
             << without_outer_parentheses(language_extension_.expression(condition)) << ")"
             << std::endl;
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
