#pragma once

namespace velk::codegen {

// The headers every generated header includes, in this order. The build reads this list to
// derive the macro names that the name rule refuses (ir/include_macros.cmake): keep one
// quoted header per entry.
inline constexpr const char* fixed_includes[] = {
    "<alloca.h>", "<malloc.h>", "<cmath>",   "<cstdio>",
    "<cstdlib>",  "<cstring>",  "<cstdint>", "<cblas.h>",
    "<tovan_rtl/tovan_rtl.h>",
};

} // namespace velk::codegen
