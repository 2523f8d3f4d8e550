#pragma once

#include <string>

#include "codegen/language_extensions/language_extension.h"
#include "types/type.h"

namespace velk::stdlib {

// The value an allocation node assigns to its "_ret" local: the call, cast to the local's
// type. C++ converts the void* a C allocation function returns to no typed pointer by itself,
// so without the cast a block stored into a typed pointer does not compile; a receiving
// opaque pointer takes the call as it is.
std::string cast_allocation(const codegen::LanguageExtension& language_extension,
                            const types::IType& receiver, const std::string& call);

} // namespace velk::stdlib
