#pragma once

namespace velk::codegen {

// Registers the emitters of every control-flow node kind, of the "SEQUENTIAL" map schedule and
// of the built-in library-node kinds.
// Keys already registered keep their factories, so a second call changes nothing.
void register_default_dispatchers();

} // namespace velk::codegen
