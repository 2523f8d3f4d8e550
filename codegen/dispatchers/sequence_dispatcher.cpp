#include "codegen/dispatchers/sequence_dispatcher.h"

#include <ostream>
#include <string>
#include <vector>

#include "codegen/dispatchers/node_dispatcher_registry.h"
#include "codegen/language_extensions/printable_name.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

namespace {

// Whether some value of the transition reads a symbol that another of its assignments writes.
// Written one after the other, such assignments would see each other's new values in whatever
// order the map happens to hold them.
bool reads_assigned_symbol(const structured_control_flow::Assignments& assignments) {
    for (const auto& [symbol, value] : assignments) {
        for (const auto& [other, unused] : assignments) {
            if (!symcore::eq(*symbol, *other) && symbolic::uses(value, other)) return true;
        }
    }
    return false;
}

// The container a transition assigns, written as the target of the assignment: the printer
// writes a narrow container's reads widened, which no assignment can take.
std::string assigned_name(const symbolic::Symbol& symbol) {
    check_printable_name(symbol->get_name());
    return symbol->get_name();
}

} // namespace

void SequenceDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                       CodeSnippetFactory& snippets) {
    for (std::size_t i = 0; i < node().size(); ++i) {
        auto [child, transition] = node().at(i);

        main.setIndent(main.indent() + 4);
        std::unique_ptr<NodeDispatcher> dispatcher =
            create_dispatcher(language_extension_, function_, analysis_manager_, child,
                              instrumentation_plan_, arg_capture_plan_);
        dispatcher->dispatch(main, globals, snippets);
        main.setIndent(main.indent() - 4);

        if (transition.empty()) continue;
        const auto& assignments = transition.assignments();
        main << "{" << std::endl;
        main.setIndent(main.indent() + 4);
        if (!reads_assigned_symbol(assignments)) {
            for (const auto& [symbol, value] : assignments) {
                main << assigned_name(symbol) << " = " << language_extension_.expression(value)
                     << ";" << std::endl;
            }
        } else {
            // All values are taken before any symbol changes.
            std::vector<std::string> temporaries;
            for (const auto& [symbol, value] : assignments) {
                check_printable_name(symbol->get_name());
                const std::string temporary = "__tovan_next_" + symbol->get_name();
                main << language_extension_.declaration(temporary,
                                                        function_.type(symbol->get_name()))
                     << " = " << language_extension_.expression(value) << ";" << std::endl;
                temporaries.push_back(temporary);
            }
            std::size_t k = 0;
            for (const auto& [symbol, value] : assignments) {
                main << assigned_name(symbol) << " = " << temporaries[k++] << ";" << std::endl;
            }
        }
        main.setIndent(main.indent() - 4);
        main << "}" << std::endl;
    }
}

} // namespace velk::codegen
