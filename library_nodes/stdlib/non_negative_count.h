#pragma once

#include <string>
#include <vector>

#include "codegen/language_extensions/language_extension.h"
#include "library_nodes/parameter_bound.h"
#include "symbolic/symbolic.h"

namespace velk::stdlib {

// A size or count handed to a C memory function is converted to size_t there, so a negative
// value becomes a huge request: a failed allocation or a copy far past the buffer. Appends the
// bound that `count` is not negative, refused with `refusal`; an empty count has none.
void add_non_negative(std::vector<library_nodes::ParameterBound>& bounds,
                      const symbolic::Expression& count, const std::string& refusal);

// "if (<test>) " before a call that must not run where a bound fails at run time; empty where
// every bound is known to hold.
std::string run_time_guard(const codegen::LanguageExtension& extension,
                           const std::vector<library_nodes::ParameterBound>& bounds);

// An allocation's value: `call` where the bounds hold, a null pointer where they fail at run
// time, as an allocation that cannot be made gives.
std::string guarded_allocation(const codegen::LanguageExtension& extension,
                               const std::vector<library_nodes::ParameterBound>& bounds,
                               const std::string& call);

} // namespace velk::stdlib
