#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "ir/structured_control_flow/control_flow_node.h"
#include "ir/structured_velk.h"

namespace velk::test_support {

// A control-flow node with a chosen id and span; the plans only read those.
class TestNode : public structured_control_flow::ControlFlowNode {
public:
    TestNode(std::uint64_t id, const DebugInfo& debug_info = {})
        : ControlFlowNode(id, debug_info) {}
    void validate(const Function&) const override {}
    void replace(symbolic::Expression, symbolic::Expression) override {}
};

// Capture regions and variables chosen by a test rather than by the analyses.
class TestCapturePlan : public codegen::ArgCapturePlan {
public:
    TestCapturePlan(StructuredVELK& function, Regions regions)
        : ArgCapturePlan(function, std::move(regions)) {}
};

inline std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace velk::test_support
