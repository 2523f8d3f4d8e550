#pragma once

#include "ir/string_enum.h"

namespace velk {

// The kind of a function: a host function or a GPU kernel. Any text can be held; only
// Function::validate refuses the others.
using FunctionType = StringEnum;

inline constexpr StringEnumConstant FunctionType_CPU = StringEnumConstant::of<"CPU">();
inline constexpr StringEnumConstant FunctionType_NV_GLOBAL = StringEnumConstant::of<"NV_GLOBAL">();

} // namespace velk
