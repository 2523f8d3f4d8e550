/*
 * Builds source spans and joins two of them into one that covers both. Every constructor that
 * takes a location marks the span present, and merge relies on that mark to let a real span win
 * over an absent one.
 */
#include "ir/debug_info.h"

#include <utility>

namespace velk {

// Leaves the function name empty, which merge accepts next to any function name.
DebugInfo::DebugInfo(std::string filename, std::uint64_t start_line, std::uint64_t start_column,
                     std::uint64_t end_line, std::uint64_t end_column)
    : DebugInfo(std::move(filename), std::string(), start_line, start_column, end_line, end_column) {}

DebugInfo::DebugInfo(std::string filename, std::string function, std::uint64_t start_line,
                     std::uint64_t start_column, std::uint64_t end_line, std::uint64_t end_column)
    : filename_(std::move(filename)),
      function_(std::move(function)),
      start_line_(start_line),
      start_column_(start_column),
      end_line_(end_line),
      end_column_(end_column),
      has_(true) {}

DebugInfo DebugInfo::merge(const DebugInfo& a, const DebugInfo& b) {
    if (!a.has_) return b;
    if (!b.has_) return a;
    // Line numbers of different files cannot be compared, so a is returned unchanged.
    if (a.filename_ != b.filename_) return a;
    if (!a.function_.empty() && !b.function_.empty() && a.function_ != b.function_) return a;

    // Equal lines take b's pair: columns are never compared.
    const bool a_starts_first = a.start_line_ < b.start_line_;
    const bool a_ends_last = b.end_line_ < a.end_line_;
    return DebugInfo(a.filename_, a.function_.empty() ? b.function_ : a.function_,
                     a_starts_first ? a.start_line_ : b.start_line_,
                     a_starts_first ? a.start_column_ : b.start_column_,
                     a_ends_last ? a.end_line_ : b.end_line_,
                     a_ends_last ? a.end_column_ : b.end_column_);
}

} // namespace velk
