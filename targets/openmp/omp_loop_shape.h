#pragma once

// The loops OpenMP can share among threads. A "#pragma omp for" loop must add a fixed,
// loop-invariant, non-zero step to its variable, test it with one comparison against a bound
// free of it, and never leave early. clang refuses `i = 2*i + 1` and `i < n && i < m` outright
// (tiling and for-to-map produce both), and a break or return out of the loop does not compile
// either. A map that fails here stays sequential: the OpenMP scheduler leaves it alone and the
// map emitter refuses it (omp_loop_shape_test: "Refusals").

#include <string>

namespace velk {
namespace analysis {
class Users;
}
namespace structured_control_flow {
class Map;
}

namespace omp {

// Why OpenMP cannot run the map's iterations as a worksharing loop, as a clause such as
// "its condition i < n && i < m is not one comparison ..."; empty when it can. `users` is the
// def-use graph of the map's function, used to tell whether the step and bound change inside.
std::string omp_loop_refusal(const structured_control_flow::Map& map, analysis::Users& users);

}  // namespace omp
}  // namespace velk
