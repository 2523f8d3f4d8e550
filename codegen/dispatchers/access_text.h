#pragma once

#include <string>

#include "codegen/language_extensions/language_extension.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/function.h"
#include "types/type.h"

namespace velk::codegen {

// The element that memlet m selects in access node n, readable and, with indices, writable:
// through a cast to the memlet's base type when that is a pointer (the container may be
// declared with another or no pointee type), then the memlet's index text.
std::string loaded_value(const LanguageExtension& extension, const data_flow::Memlet& m,
                         const data_flow::AccessNode& n);

// Whether a value of the type may be copied byte for byte. Pointer-like structures own a
// reference count and must go through their copy operations, and so must every structure that
// holds one by value.
bool is_trivially_copyable(const types::IType& type, const Function& function);

// Whether a local of this type is filled and stored with memcpy rather than by assignment:
// arrays (which cannot be assigned) and trivially copyable structures. An array whose elements
// cannot be copied byte for byte has no correct spelling here and throws InvalidVELKException.
bool copied_by_bytes(const types::IType& type, const Function& function);

} // namespace velk::codegen
