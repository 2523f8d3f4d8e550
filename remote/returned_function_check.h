#pragma once

// The checks a function returned by the tuning service must pass before it replaces a loop
// nest. The service is a peer the system does not control, so nothing of the reply is trusted:
// every element must have one of the forms returned_forms_check.h lists; it may only reuse the
// cut-out's containers with their types and bring new scalars and stack arrays of bounded size,
// and keep the nest's transition. It may write only containers the nest writes, and read and
// write only at indices shown to lie within the range the nest accesses (its new arrays within
// their extents), or through memlets the nest has, under the same loops and branches and over
// symbols neither writes besides the loops' variables (y(i/2) returned unchanged), and only
// where the nest reaches them too: an access must run only when the
// loops and branches around one of the nest's accesses of that container run (a write after the
// nest's loop would reach y(n - 1) also when n = 0, where the nest writes nothing). No scalar
// argument of the user's function may be written: a widened bound or a loop variable renamed to
// an argument is refused (remote_tuning_test: "RepliesAreAppliedOnlyWhenSafeAndKeepTheResults").
// No return, and no break or continue outside its own loops, may leave it, its loops must
// keep to their headers (returned_loops_check.h) and its maps must run iterations shown
// independent in the user's function (returned_maps_check.h). All checks run before the user's
// function is touched.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    // The index ranges the nest accesses of its non-scalar containers that it indexes, each
    // only when every memlet of the nest reads the container in its own type.
    std::map<std::string, analysis::MemAccessRange> ranges;
    // Where the nest reaches each of those containers: for each of its accesses, the conditions
    // of the loops and branches around it (a loop's condition at its start: it runs).
    std::map<std::string, std::vector<std::vector<symbolic::Condition>>> reached;
    // The memlets of those containers as text (access_forms.h) that read no symbol the nest
    // writes other than their loops' variables.
    std::map<std::string, std::set<std::string>> forms;
    // The headers of the nest's loops (access_forms.h) that read no symbol the nest writes other
    // than loop variables.
    std::set<std::string> loops;
    // The library nodes the nest holds (returned_forms_check.h).
    std::multiset<std::string> library_nodes;
};

CutoutSummary summarize_cutout(const StructuredVELK& cutout);

// Where the nest stands in the user's function: the child index of region.
struct NestPlace {
    const StructuredVELK& user;
    std::uint64_t region_id;
    std::size_t index;
};

// "" when reply may replace the nest, else the reason it may not. A new container of reply
// that names a container of user is renamed in reply to a name neither function uses.
// nest_assignments are those of the transition after the nest; schedules the map schedule
// types the target runs.
std::string check_returned_function(const NestPlace& place, const CutoutSummary& cutout,
                                    StructuredVELK& reply, const Assignments& nest_assignments,
                                    const std::set<std::string>& schedules);

}  // namespace passes::rpc
}  // namespace velk
