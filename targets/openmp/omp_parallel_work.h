#pragma once

// Whether a map gives its threads enough work to pay for a parallel region. Starting and
// joining the threads costs a few microseconds, more on a busy machine, so a map of a few
// thousand operations runs slower on threads than alone; inside a sequential loop that cost is
// paid once per outer iteration (a copy of k elements inside a loop over k ran 17x slower on
// threads than sequentially). The work of one run of the map is estimated as its floating-point
// operations plus the iterations of it and its inner loops, so a loop that only copies counts
// too. The variables of loops around the map stay symbols, so each run decides with its own
// work: a row near the wide end of a triangle gets threads, one near the tip does not.
// omp_transform_test: "SmallMapsStaySequential"; omp_map_dispatcher_test:
// "WorkOfARunFollowsTheLoopsAroundIt"; test_parallel_nests.py: run-time sizes.

#include <cstdint>

#include "symbolic/symbolic.h"

namespace velk {
namespace analysis {
class AnalysisManager;
}
namespace structured_control_flow {
class Map;
}

namespace omp {

// Below this many operations per run a map stays sequential: measured with
// bench/parallel_kernels.py on 8 cores, a triad region pays from about 5*10^4 operations on
// quiet cores and from about 8*10^5 while other builds run on some of them; at 2^18 the rows of
// a triangle that get threads carry nearly all its work (correlation, LU), and no kernel ran
// slower than as written with two of the eight cores busy.
inline constexpr std::int64_t kMinParallelWork = std::int64_t{1} << 18;

// The estimated work of one run of the map, an expression over the symbols fixed around it;
// empty when the flop analysis cannot count a block of it or a loop of it has no unit step
// and bound of the plain form.
symbolic::Expression parallel_work(structured_control_flow::Map& map,
                                   analysis::AnalysisManager& analysis_manager);

// Whether the work of an iteration depends on the map's variable (a triangle: an inner loop
// bounded by it). Equal blocks of iterations per thread then leave the last thread most of the
// work (7/16 of a triangle on 4 threads), so the emitter deals iterations out one by one.
// omp_map_dispatcher_test: "TriangleIsDealtOutRoundRobin".
bool uneven_iterations(structured_control_flow::Map& map,
                       analysis::AnalysisManager& analysis_manager);

// The work known to be below the threshold: a number under kMinParallelWork.
bool too_little_work(const symbolic::Expression& work);

}  // namespace omp
}  // namespace velk
