/*
 * Maps a tasklet code to its operand count, range-checked first because the switch's default would
 * give an out-of-range value two operands.
 */
#include "ir/data_flow/tasklet_code.h"

#include "ir/exceptions.h"

namespace velk::data_flow {

std::size_t arity(TaskletCode code) {
    if (static_cast<std::uint32_t>(code) >= num_tasklet_codes) {
        throw InvalidVELKException("Invalid tasklet code");
    }
    switch (code) {
        case assign:
        case fp_neg:
        case int_abs: return 1;
        case fp_fma: return 3;
        default: return 2;
    }
}

} // namespace velk::data_flow
