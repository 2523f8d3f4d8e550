#pragma once

// Whether a map gives its threads enough work to pay for a parallel region. Starting and
// joining the threads costs a few microseconds, more on a busy machine, so a map of a few
// thousand operations runs slower on threads than alone; inside a sequential loop that cost is
// paid once per outer iteration (a copy of k elements inside a loop over k ran 17x slower on
// threads than sequentially). The work of one run of the map is estimated as its floating-point
// operations plus its iterations, so a loop that only copies counts too.
// omp_parallel_work_test: "SmallMapsStaySequential", "SymbolicWorkDecidedAtRunTime".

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

// Below this many operations per run a map stays sequential. Measured on 8 cores: a map of
// 2^16 operations breaks even on 8 threads of a quiet machine, and on a loaded one a map needs
// several times that (bench/parallel_kernels.py).
inline constexpr std::int64_t kMinParallelWork = std::int64_t{1} << 17;

// The estimated work of one run of the map, an expression over the symbols fixed around it;
// empty when the flop analysis cannot count the map or the loop has no bound of the plain form.
symbolic::Expression parallel_work(structured_control_flow::Map& map,
                                   analysis::AnalysisManager& analysis_manager);

// The work known to be below the threshold: a number under kMinParallelWork.
bool too_little_work(const symbolic::Expression& work);

}  // namespace omp
}  // namespace velk
