/* The runtime header compiled as C: the expression helpers keep C's arithmetic types. */
#include <stdint.h>

#include "tovan_rtl/tovan_rtl.h"

/* _Generic selects by type and never evaluates its operand, so the checks below run at compile
   time; a type other than T falls to default and yields 0. */
#define TYPE_IS(expression, T) _Generic((expression), T: 1, default: 0)

_Static_assert(TYPE_IS(__tovan_sym_pow(2, 3), int), "integer power stays int");
_Static_assert(TYPE_IS(__tovan_sym_pow((int64_t)2, 3), int64_t), "widest operand wins");
_Static_assert(TYPE_IS(__tovan_sym_pow(2.0, 3), double), "floating power");
_Static_assert(TYPE_IS(__tovan_sym_pow(2.0f, 3), float), "float power");
_Static_assert(TYPE_IS(__tovan_min((long long)1, 2), long long), "integer minimum");
_Static_assert(TYPE_IS(__tovan_max((uintptr_t)1, 2), uintptr_t), "address maximum");
_Static_assert(TYPE_IS(__tovan_max(2, 3.5), double), "floating maximum");

/* Returns the number of mismatches, so 0 is success; the C++ test suite calls it and expects 0. */
int tovan_rtl_c_helper_failures(void) {
    int failures = 0;
    const struct {
        /* A negative exponent drops the fraction: 2 to the -1 is 0, while -1 to the -3 is exactly
           -1. */
        long long base, exponent, expected;
    } cases[] = {
        {2, 10, 1024}, {3, 0, 1},    {-2, 3, -8},  {2, -1, 0},
        {1, -5, 1},    {-1, -3, -1}, {-1, -4, 1},  {3, 39, 4052555153018976267LL},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        failures += __tovan_sym_pow(cases[i].base, cases[i].exponent) != cases[i].expected;
    }
    /* Two to the 63 sets the top bit, which fits uint64_t but not int64_t. */
    failures += __tovan_sym_pow((uint64_t)2, 63u) != (uint64_t)1 << 63;
    failures += __tovan_sym_pow(2.0, -1) != 0.5;

    const int values[] = {10, 20, 30};
    long long i = 7, n = 3;
    /* min(7, 3 - 1) is 2, which selects 30; a floating result would not compile as a subscript. */
    failures += values[__tovan_min(i, n - 1)] != 30;
    failures += values[__tovan_max(-i, 0)] != 10;
    failures += __tovan_min(5, __tovan_min(2, 9)) != 2;
    failures += __tovan_max(-1, 2.5) != 2.5;
    return failures;
}
