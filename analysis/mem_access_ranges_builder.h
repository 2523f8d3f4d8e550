#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/mem_access_range.h"
#include "analysis/user.h"
#include "analysis/users_view.h"
#include "symbolic/symbolic.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}

namespace analysis {

class AssumptionsAnalysis;
class Users;

// The state of one container while its range is computed.
struct WorkItem {
    // The candidate bounds of one dimension; an unknown flag, once set, wins over the lists.
    struct Dimension {
        bool upper_unknown = false;
        std::vector<symbolic::Expression> upper_bounds;
        bool lower_unknown = false;
        std::vector<symbolic::Expression> lower_bounds;
    };

    const std::string* var;  // owned by the computation's container set
    bool saw_read = false;
    bool saw_write = false;
    bool undefined = false;
    std::vector<Dimension> dims;
};

// Computes the ranges of one region, one container at a time; lives for one computation.
class MemAccessRangesBuilder {
public:
    MemAccessRangesBuilder(StructuredVELK& function,
                           const structured_control_flow::ControlFlowNode& region, Users& users,
                           AssumptionsAnalysis& assumptions_analysis);

    // Queues a container; the name must outlive the builder.
    void add(const std::string& container);
    // Processes every queued container.
    void run();

    void process_workItem(WorkItem* item);
    void process_direct_users(WorkItem* item, bool is_write, std::vector<User*> users);

    std::unordered_map<std::string, MemAccessRange>& ranges() { return ranges_; }

private:
    // The integer and boolean scalars the region uses and never writes; computed once, since
    // it depends only on the region.
    const symbolic::SymbolSet& parameters();

    std::deque<std::unique_ptr<WorkItem>> worklist_;
    std::unordered_map<std::string, MemAccessRange> ranges_;
    StructuredVELK& function_;
    AssumptionsAnalysis& assumptions_analysis_;
    // The region's uses, walked once per computation.
    UsersView view_;
    std::optional<symbolic::SymbolSet> parameters_;
};

}  // namespace analysis
}  // namespace velk
