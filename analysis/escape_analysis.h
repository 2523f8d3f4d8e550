#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/analysis.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class Block;
}

namespace analysis {

class User;

// The heap allocations (Malloc nodes) of a function: which container each one is stored into,
// which block holds it, whether it escapes the function (the container is returned, viewed
// through a reference, or is an argument or external), and, for one that does not, its last
// use: a use of the container that no other use of it can follow on any path.
//
// A last use is searched in the innermost loop around the allocation, or, for an allocation
// outside loops, first among the uses outside loops and then in the loop of the first use
// inside one. A candidate that some other use of the container can still follow, in the search
// region or beyond it (a loop after it, the code after the loop), is never answered: freeing
// after it would free memory still in use (escape_analysis_test: "ALaterLoopUseKeepsTheLastUse").
// Null means no such use was found.
//
// User and block pointers point into the manager's Users and the function.
class EscapeAnalysis : public Analysis {
public:
    explicit EscapeAnalysis(StructuredVELK& function);

    void run(AnalysisManager& analysis_manager) override;

    // Queries of a name that no Malloc node writes answer false or null.
    bool is_malloc_allocation(const std::string& container) const;
    bool escapes(const std::string& container) const;
    User* last_use(const std::string& container) const;
    structured_control_flow::Block* malloc_block(const std::string& container) const;
    // The allocated containers that do not escape.
    std::set<std::string> non_escaping_allocations() const;

private:
    std::unordered_map<std::string, bool> escapes_;
    // An entry, possibly null, for every allocation that does not escape.
    std::unordered_map<std::string, User*> last_uses_;
    // In the order the walk first met them.
    std::vector<std::string> allocated_;
    std::unordered_set<std::string> is_allocated_;
    // The block of the last Malloc node met for each container.
    std::unordered_map<std::string, structured_control_flow::Block*> malloc_blocks_;
};

}  // namespace analysis
}  // namespace velk
