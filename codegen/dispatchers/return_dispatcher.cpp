#include "codegen/dispatchers/return_dispatcher.h"

#include <ostream>
#include <string>

#include "codegen/language_extensions/printable_name.h"
#include "codegen/managed_storage.h"
#include "ir/literal_rule.h"
#include "ir/structured_velk.h"

namespace velk::codegen {

void ReturnDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) {
    const std::string& prefix = language_extension_.externals_prefix();
    // Nothing after the return statement runs, so it frees what the function manages itself.
    emit_managed_frees(main, function_, prefix);

    const std::string& data = node().data();
    if (node().is_data()) {
        check_printable_name(data);
        if (function_.is_external(data)) {
            check_printable_name(prefix);
            main << "return &" << prefix << data << ";" << std::endl;
        } else {
            main << "return " << data << ";" << std::endl;
        }
        return;
    }
    if (!data.empty()) check_literal("Return constant ", data, *node().type());
    if (data == symbolic::__nullptr__()->get_name()) {
        main << (language_extension_.language() == "C" ? "return NULL;" : "return nullptr;")
             << std::endl;
        return;
    }
    main << "return " << data << ";" << std::endl;
}

} // namespace velk::codegen
