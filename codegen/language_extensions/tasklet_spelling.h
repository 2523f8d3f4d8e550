#pragma once

#include <string>

#include "ir/data_flow/tasklet.h"

namespace velk::codegen {

// The expression text of a tasklet's operation over its input connector names, written
// verbatim. `isnan` is the language's NaN test ("std::isnan" or "isnan"). Only the inputs the
// code reads are touched. Throws std::invalid_argument "Invalid tasklet code" for an unknown
// code and std::out_of_range when the tasklet has fewer inputs than its code reads.
std::string spell_tasklet(const data_flow::Tasklet& tasklet, const std::string& isnan);

} // namespace velk::codegen
