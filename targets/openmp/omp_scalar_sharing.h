#pragma once

// How the threads of a parallel map share the scalars its body writes. A scalar that no read
// after the map can see stays private to each thread. One that is read after it (or returned)
// must end with the value the sequential loop leaves: lastprivate where every iteration writes
// it before reading it (the last iteration's value), shared where every write stores the same
// loop-invariant value and the body never reads it (all threads store one value, and none at
// all leaves the old one); any other such scalar keeps the map sequential
// (omp_parallel_run_test: "ScalarReadAfterTheMapKeepsItsValue"). A scalar the body only reads
// is copied into each thread: shared, the threads would reach it through its address, which the
// compiler must assume every store of the same type may change, so it reloads it in every
// iteration and may not vectorise (a rank-k update ran 1.2x slower on one thread;
// omp_map_dispatcher_test: "ReadOnlyScalarsAreCopied").

#include <set>
#include <string>

namespace velk {
class Function;
namespace analysis {
class AnalysisManager;
}
namespace structured_control_flow {
class Map;
}

namespace omp {

struct ScalarSharing {
    std::set<std::string> privates;     // one copy per thread, dead after the map
    std::set<std::string> last_values;  // the last iteration's copy is kept (lastprivate)
    std::set<std::string> read_only;    // only read by the body: one copy per thread
                                        // (firstprivate)
    std::string refusal;                // why the map must stay sequential; empty when it need not
};

// `analysis_manager` is a manager of the map's function as it is now.
ScalarSharing scalar_sharing(const structured_control_flow::Map& map, const Function& function,
                             analysis::AnalysisManager& analysis_manager);

}  // namespace omp
}  // namespace velk
