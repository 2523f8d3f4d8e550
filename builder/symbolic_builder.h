#pragma once

#include "builder/velk_builder.h"

namespace velk::symbolic {

// The symbolic layer's process-wide builder: an empty CPU state machine named "velk", built
// on first use and kept until exit. Expressions printed as C are printed against its
// function, which never gets states, containers or assumptions, so no symbol names a
// container, an argument or an external.
builder::VELKBuilder& builder();

} // namespace velk::symbolic
