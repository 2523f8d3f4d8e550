#pragma once

// The schedule-type properties that back ends print into generated code, read whole and
// checked where a map is validated: a loaded document must not put a launch with a negative
// block, text after a number, or a count clang refuses into the code of a valid function.
// Pinned by test_generated_names.py (the OpenMP refusals of validate()) and
// test_cuda_kernels.py (the CUDA ones).

#include <cstdint>
#include <optional>
#include <string_view>

namespace velk {
class Function;

namespace structured_control_flow {
class Map;

// Threads a CUDA device runs in one block.
inline constexpr std::int64_t max_cuda_block_size = 1024;

// The "dimension" of a "CUDA" map: exactly "0", "1" or "2", else nothing.
std::optional<int> cuda_dimension_of(std::string_view text);

// The "block_size" of a "CUDA" map: decimal digits without a leading zero, of a value from 1
// to max_cuda_block_size, else nothing.
std::optional<std::int64_t> cuda_block_size_of(std::string_view text);

// The schedule types the back ends emit: "SEQUENTIAL", "CPU_PARALLEL" (OpenMP), "HIGHWAY" and
// "CUDA".
bool is_known_schedule_type(std::string_view value);

// Throws InvalidVELKException naming the map ("Map <id> has an unknown schedule type: <name>")
// for a schedule type no back end emits, and naming the map and the property: an OpenMP "num_threads" known
// to be no integer from 1 to the largest int or holding a constant beyond 64 bits ("OpenMP
// num_threads of map <id> must be a positive integer: <text>"); for a "CUDA" map, a missing or
// other "dimension", a "block_size" that cuda_block_size_of refuses, and a "nested_sync" of
// "true", which would drop the bounds guard of the kernel.
void check_schedule_properties(const Map& map, const Function& function);

}  // namespace structured_control_flow
}  // namespace velk
