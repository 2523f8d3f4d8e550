/*
 * Builds the lower bound of zero for sizes and counts, and turns such bounds into text placed
 * around an emitted call.
 */
#include "library_nodes/stdlib/non_negative_count.h"

namespace velk::stdlib {

void add_non_negative(std::vector<library_nodes::ParameterBound>& bounds,
                      const symbolic::Expression& count, const std::string& refusal) {
    if (count.is_null()) return;
    bounds.push_back({count, symbolic::zero(), refusal});
}

std::string run_time_guard(const codegen::LanguageExtension& extension,
                           const std::vector<library_nodes::ParameterBound>& bounds) {
    const symbolic::Condition test = library_nodes::run_time_test(bounds);
    if (symbolic::is_true(test)) return "";
    // Without braces the test governs just the next statement.
    return "if (" + extension.expression(test) + ") ";
}

std::string guarded_allocation(const codegen::LanguageExtension& extension,
                               const std::vector<library_nodes::ParameterBound>& bounds,
                               const std::string& call) {
    const symbolic::Condition test = library_nodes::run_time_test(bounds);
    if (symbolic::is_true(test)) return call;
    // The result has no outer parentheses: a cast written directly before it would apply to the
    // test, not to the chosen pointer.
    return "(" + extension.expression(test) + ") ? " + call + " : 0";
}

} // namespace velk::stdlib
