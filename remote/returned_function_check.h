#pragma once

// The checks a function returned by the tuning service must pass before it replaces a loop
// nest. The service is a peer the system does not control, so nothing of the reply is trusted:
// it may only reuse the cut-out's containers with their types, bring new local containers of
// bounded size, call nothing the user's function does not already call, and keep the nest's
// transition. It may write only containers the nest writes, and read and write only at indices
// shown to lie within the range the nest accesses (its new arrays within their extents), and no
// scalar argument of the user's function: a widened bound or a loop variable renamed to an
// argument is refused (remote_tuning_test: "RepliesAreAppliedOnlyWhenSafeAndKeepTheResults").
// Indices are compared where the reply lays them over a container as the nest does; where the
// layouts differ (a wider element through a memlet's base type) the bytes are compared, and a
// base type that takes a scalar's value for an address is refused.
// No return, and no break or continue outside its own loops, may leave it, its loops must
// keep to their headers (returned_loops_check.h) and its maps must run iterations shown
// independent (returned_maps_check.h). All checks run before the user's function is touched.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/mem_access_range.h"
#include "ir/assignments.h"
#include "remote/access_layout.h"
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
    // The layouts those indices have (access_layout.h).
    std::map<std::string, std::vector<AccessLayout>> layouts;
};

CutoutSummary summarize_cutout(const StructuredVELK& cutout);

// "" when reply may replace the nest, else the reason it may not. A new container of reply
// that names a container of user is renamed in reply to a name neither function uses.
// nest_assignments are those of the transition after the nest; read_after_nest tells whether a
// value the nest leaves in a scalar can be read after it in user.
std::string check_returned_function(
    const StructuredVELK& user, const CutoutSummary& cutout, StructuredVELK& reply,
    const Assignments& nest_assignments,
    const std::function<bool(const std::string&)>& read_after_nest);

}  // namespace passes::rpc
}  // namespace velk
