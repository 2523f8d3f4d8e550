#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::analysis {

// The summary of one outermost loop nest. Its field names are also the names under which the
// instrumentation metadata, the loop schedulers and the tuning client write it out. The
// default record stands for "no summary": index -1, everything else zero or false.
struct LoopInfo {
    std::int32_t loopnest_index = -1;
    std::size_t element_id = 0;
    std::size_t num_loops = 0;  // = num_maps + num_fors + num_whiles
    std::size_t num_maps = 0;
    std::size_t num_fors = 0;
    std::size_t num_whiles = 0;
    std::size_t max_depth = 0;  // loops on the longest path down the nest, both ends counted
    bool is_perfectly_nested = false;
    bool is_perfectly_parallel = false;
    bool is_elementwise = false;
    bool has_side_effects = false;
};

} // namespace velk::analysis
