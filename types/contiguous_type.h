#pragma once

#include "types/type.h"

namespace velk {

class Function;

namespace types {

// Whether a value of `type` lies in one block of memory without indirection: no pointer below
// the outermost level and no pointer member in any structure reached. Structure definitions
// are looked up in `function` (a structured function); a structure met twice, by any path, is
// not contiguous. Throws InvalidVELKException for a structure without definition.
bool is_contiguous_type(const IType& type, const ::velk::Function& function);

} // namespace types
} // namespace velk
