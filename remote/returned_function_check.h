#pragma once

// The checks a function returned by the tuning service must pass before it replaces a loop
// nest. The service is a peer the system does not control, so nothing of the reply is trusted:
// it may only reuse the cut-out's containers with their types, bring new local containers of
// bounded size, call nothing the user's function does not already call, and keep the nest's
// transition. It may write only containers the nest writes, and read and write only at indices
// shown to lie within the range the nest accesses (its new arrays within their extents), and no
// scalar argument of the user's function: a widened bound or a loop variable renamed to an
// argument is refused (remote_tuning_test: "RepliesAreAppliedOnlyWhenSafeAndKeepTheResults").
// No return, and no break or continue outside its own loops, may leave it, and its loops must
// keep to their headers (returned_loops_check.h). All checks run before the user's function is
// touched.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "analysis/mem_access_range.h"
#include "ir/assignments.h"
#include "types/type.h"

namespace velk {
class StructuredVELK;

namespace passes::rpc {

// What the cut-out held, recorded before it is sent away.
struct CutoutSummary {
    std::map<std::string, std::unique_ptr<types::IType>> types;
    // The containers the nest writes.
    std::set<std::string> written;
    // The index ranges the nest accesses of its non-scalar containers that it indexes.
    std::map<std::string, analysis::MemAccessRange> ranges;
};

CutoutSummary summarize_cutout(const StructuredVELK& cutout);

// "" when reply may replace the nest, else the reason it may not. A new container of reply
// that names a container of user is renamed in reply to a name neither function uses.
// nest_assignments are those of the transition after the nest.
std::string check_returned_function(const StructuredVELK& user, const CutoutSummary& cutout,
                                    StructuredVELK& reply, const Assignments& nest_assignments);

}  // namespace passes::rpc
}  // namespace velk
