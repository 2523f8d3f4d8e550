#pragma once

#include <cstddef>
#include <string>

#include "ir/ordered_map.h"
#include "ir/structured_control_flow/visitor.h"

namespace velk::codegen {

// Counts what a function's code will be made of: "FOR" per for loop and per map, "WHILE" per
// while loop, "MAP" and the map's schedule-type name per map, and each library node's code per
// node. Keys are the texts as stored, so a code named like one of the fixed keys shares its
// count. Only keys met at least once appear, in the order first met; nothing is changed.
class LoopReport : public visitor::StructuredVELKVisitor {
public:
    using Counts = OrderedMap<std::string, std::size_t>;

    LoopReport(builder::StructuredVELKBuilder& builder,
               analysis::AnalysisManager& analysis_manager);
    ~LoopReport() override;

    bool accept(structured_control_flow::Block& node) override;
    bool accept(structured_control_flow::For& node) override;
    bool accept(structured_control_flow::While& node) override;
    bool accept(structured_control_flow::Map& node) override;

    const Counts& report() const { return report_; }

private:
    void count(const std::string& key) { ++report_[key]; }

    Counts report_;
};

} // namespace velk::codegen
