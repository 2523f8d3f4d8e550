#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::data_flow {

// The scalar operations of a tasklet. The numbers are stored in JSON and order tasklets in the
// deterministic node order, so they never change. Codes 1 to 21 take floating-point inputs,
// codes 22 to 51 integer inputs; assign takes any type.
enum TaskletCode : std::uint32_t {
    assign = 0,
    fp_neg = 1,
    fp_add = 2,
    fp_sub = 3,
    fp_mul = 4,
    fp_div = 5,
    fp_rem = 6,
    fp_fma = 7,
    fp_oeq = 8,
    fp_one = 9,
    fp_oge = 10,
    fp_ogt = 11,
    fp_ole = 12,
    fp_olt = 13,
    fp_ord = 14,
    fp_ueq = 15,
    fp_une = 16,
    fp_ugt = 17,
    fp_uge = 18,
    fp_ult = 19,
    fp_ule = 20,
    fp_uno = 21,
    int_add = 22,
    int_sub = 23,
    int_mul = 24,
    int_sdiv = 25,
    int_srem = 26,
    int_udiv = 27,
    int_urem = 28,
    int_and = 29,
    int_or = 30,
    int_xor = 31,
    int_shl = 32,
    int_ashr = 33,
    int_lshr = 34,
    int_smin = 35,
    int_smax = 36,
    int_scmp = 37,
    int_umin = 38,
    int_umax = 39,
    int_ucmp = 40,
    int_eq = 41,
    int_ne = 42,
    int_sge = 43,
    int_sgt = 44,
    int_sle = 45,
    int_slt = 46,
    int_uge = 47,
    int_ugt = 48,
    int_ule = 49,
    int_ult = 50,
    int_abs = 51,
};

inline constexpr std::uint32_t num_tasklet_codes = 52;

// The number of inputs of a code. Throws InvalidVELKException "Invalid tasklet code" for a
// value past the last code.
std::size_t arity(TaskletCode code);

inline bool is_floating_point_code(TaskletCode code) { return code >= fp_neg && code <= fp_uno; }
inline bool is_integer_code(TaskletCode code) { return code >= int_add && code <= int_abs; }

} // namespace velk::data_flow
