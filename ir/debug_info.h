#pragma once

#include <cstdint>
#include <string>

namespace velk {

// The span of the user's source that an element came from.
class DebugInfo {
public:
    // No location.
    DebugInfo() = default;
    DebugInfo(std::string filename, std::uint64_t start_line, std::uint64_t start_column,
              std::uint64_t end_line, std::uint64_t end_column);
    DebugInfo(std::string filename, std::string function, std::uint64_t start_line,
              std::uint64_t start_column, std::uint64_t end_line, std::uint64_t end_column);

    bool has() const { return has_; }
    std::string filename() const { return filename_; }
    std::string function() const { return function_; }
    std::uint64_t start_line() const { return start_line_; }
    std::uint64_t start_column() const { return start_column_; }
    std::uint64_t end_line() const { return end_line_; }
    std::uint64_t end_column() const { return end_column_; }

    // Joins two spans when elements are fused or restructured. Not symmetric: when the spans
    // cannot be joined (other file, other named function) the first one wins.
    static DebugInfo merge(const DebugInfo& a, const DebugInfo& b);

private:
    std::string filename_;
    std::string function_;
    std::uint64_t start_line_ = 0;
    std::uint64_t start_column_ = 0;
    std::uint64_t end_line_ = 0;
    std::uint64_t end_column_ = 0;
    bool has_ = false;
};

} // namespace velk
