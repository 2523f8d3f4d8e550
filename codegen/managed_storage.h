#pragma once

#include <string>

#include "codegen/language_extensions/language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/function.h"
#include "types/type.h"

namespace velk::codegen {

// The allocation and release of the containers whose storage generated code manages itself.
// The generator and every return walk the container table in its own order, so within one run
// allocations and frees appear in one consistent order. Externals are never managed here.

// The allocation line of one container (two for "NV_Generic") when its allocation is managed;
// nothing otherwise. A managed allocation without a size throws InvalidVELKException.
void emit_managed_allocation(PrettyPrinter& main, const std::string& name, const types::IType& type,
                             const LanguageExtension& language_extension);

// One line (two for "NV_Generic") per container with a managed deallocation; stack storage
// needs none.
void emit_managed_frees(PrettyPrinter& main, const Function& function, const std::string& prefix);

} // namespace velk::codegen
