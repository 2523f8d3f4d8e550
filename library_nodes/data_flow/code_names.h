#pragma once

#include <string>

namespace velk::data_flow {

// Names that the call, invoke and metadata nodes carry into generated code, where they stand
// as function names and local variables. A loaded document supplies them, so each is checked
// before a node is built from it. Both throw InvalidVELKException.

// A callee is a container: the container name rule, and no C or C++ keyword.
void check_callee_name(const std::string& name);

// A connector becomes a local variable: a plain C identifier that is no C or C++ keyword.
void check_connector_name(const std::string& name);

} // namespace velk::data_flow
