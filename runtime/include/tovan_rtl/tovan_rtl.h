/*
 * tovan_rtl: the runtime support of generated code, usable from C (C11) and C++.
 *
 * Three services:
 *
 * 1. Region timing (libtovan_rtl.so). For every execution of an instrumented region the
 *    generated code fills a __tovan_metadata_t, then calls
 *        h = __tovan_instrumentation_init(&record, event set);
 *        __tovan_instrumentation_enter(h);   ...region...   __tovan_instrumentation_exit(h);
 *        __tovan_instrumentation_metric(h, "name", value);   (zero or more)
 *        __tovan_instrumentation_finalize(h);
 *    Time is taken from the monotonic clock between enter and exit; the CPU event set also
 *    takes the process CPU time (all threads). Executions are folded per region (keyed by the
 *    record's region_uuid) into a count, total/min/max/last times and, per metric, the last
 *    value and the sum. The record's strings are copied when the region is first finalized,
 *    so the compiled library that holds them may be unloaded later.
 *    Results are read with __tovan_instrumentation_num_regions / _region / _region_metric, or
 *    written with __tovan_instrumentation_write_report. When the environment variable
 *    TOVAN_RTL_REPORT names a file, the report is written there at process exit.
 *    Report format: one JSON object per line and region, in order of first finalize:
 *      {"region_uuid": "...", "velk_name": "...", "element_id": N, "element_type": "...",
 *       "target_type": "...", "event_set": "CPU"|"CUDA"|"NONE", "file_name": "...",
 *       "function_name": "...", "line_begin": N, "line_end": N, "column_begin": N,
 *       "column_end": N, "loopnest_index": N, "executions": N, "total_ns": N, "min_ns": N,
 *       "max_ns": N, "last_ns": N, "cpu_ns": N, "metrics": {"name": {"last": X, "sum": X}}}
 *
 * 2. Argument capture (libquillon.so). __tovan_capture_init(function, folder) opens a context,
 *    once per loaded library. For each execution of a capture region:
 *        if (__tovan_capture_enter(ctx, region)) { __tovan_capture_raw(..., false, region); }
 *        ...region...
 *        if (recorded) { __tovan_capture_raw(..., true, region); }
 *        __tovan_capture_end(ctx);
 *    Only the first QUILLON_CAPTURE_LIMIT executions of each region in a process are recorded
 *    (environment variable read at init; default 1; 0 records every execution).
 *    Layout on disk, with F the folder given to init, P the function name (every character
 *    other than A-Z a-z 0-9 _ - . replaced by '_', and '_' put in front of a leading '.' or of
 *    an empty name, so P stays one folder inside F), R the region id
 *    and E the execution number (0, 1, ... per region and process):
 *        F/P/region_R/exec_E/arg_I.in.bin     bytes of argument I at entry
 *        F/P/region_R/exec_E/arg_I.out.bin    bytes of argument I at exit
 *        F/P/region_R/exec_E/manifest.txt     written last, by __tovan_capture_end
 *    An execution folder is emptied before it is recorded, so a later process replaces the
 *    same execution of an earlier one. The manifest exists only for a complete capture (every
 *    file written); it is plain text, one item per line:
 *        quillon-capture 1
 *        function <P>
 *        region <R>
 *        execution <E>
 *        arg <I> <in|out> <primitive type number> <byte size> <file name>   (one per record,
 *                                                                            in call order)
 *        omit <I> <reason>   (one per argument left out, in call order: its extent is not
 *                             known, so no byte of it can be read safely)
 *    Primitive type numbers: Void 0, Bool 1, Int8 2, Int16 3, Int32 4, Int64 5, Int128 6,
 *    UInt8 7, UInt16 8, UInt32 9, UInt64 10, UInt128 11, Half 12, BFloat 13, Float 14,
 *    Double 15, X86_FP80 16, FP128 17, PPC_FP128 18. Bytes are stored as they lie in memory.
 *    A record of the same argument and direction made twice in one execution replaces the
 *    first. Problems (folder or file not writable, negative size, missing data) are reported
 *    once per context on stderr with the prefix "[ERROR] " and leave that execution without
 *    manifest; the program itself goes on.
 *
 * 3. Expression helpers (header only): __tovan_sym_pow(base, exponent), __tovan_min(a, b) and
 *    __tovan_max(a, b). The result has the type of a + b: integer operands give an integer
 *    (array subscripts rely on it; a power takes integer semantics, so a negative exponent gives
 *    0 unless the base is 1 or -1), a floating operand gives the floating result.
 *
 * 4. __tovan_to_bf16(v), for an integer, long double or __float128 v (header only): v rounded
 *    once to the nearest __bf16, ties to even. The compiler converts these types to __bf16
 *    through float, which rounds twice (2^24 + 2^16 + 1 becomes 2^24, not 2^24 + 2^17), or not
 *    at all (long double); and it turns a conversion through an exact double back into that
 *    one. v is rounded to odd at the 53 bits of a double and at the 24 of a float (the bits
 *    below folded into the last one), and then to nearest on the bits of the float.
 */
#ifndef TOVAN_RTL_TOVAN_RTL_H
#define TOVAN_RTL_TOVAN_RTL_H

#ifdef __cplusplus
#include <cmath>
#include <cstddef>
#include <type_traits>
#else
#include <math.h>
#include <stdbool.h>
#include <stddef.h>
#endif

#define __TOVAN_RTL_API __attribute__((visibility("default")))

#if defined(__CUDACC__) || defined(__CUDA__)
#define __TOVAN_RTL_HD __host__ __device__
#else
#define __TOVAN_RTL_HD
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Region timing ------------------------------------------------------------------------ */

/* Filled field by field by generated code before every execution of a region. */
typedef struct __tovan_metadata_t {
    const char* file_name;
    const char* function_name;
    unsigned long long line_begin;
    unsigned long long line_end;
    unsigned long long column_begin;
    unsigned long long column_end;
    const char* velk_name;
    const char* velk_file;
    const char* arg_capture_path;
    const char* features_file;
    const char* opt_report_file;
    unsigned long long element_id;
    const char* element_type;
    const char* target_type;
    long long loopnest_index;
    unsigned long long num_loops;
    unsigned long long num_maps;
    unsigned long long num_fors;
    unsigned long long num_whiles;
    unsigned long long max_depth;
    int is_perfectly_nested;
    int is_perfectly_parallel;
    int is_elementwise;
    int has_side_effects;
    const char* region_uuid;
} __tovan_metadata_t;

typedef enum __tovan_event_set_t {
    __TOVAN_EVENT_SET_CPU = 0,
    __TOVAN_EVENT_SET_CUDA = 1,
    __TOVAN_EVENT_SET_NONE = 2
} __tovan_event_set_t;

/* Starts one execution of the region described by the record; 0 when it cannot be tracked
 * (null record or no memory), and every later call with 0 does nothing. A handle is valid
 * until its finalize. */
__TOVAN_RTL_API long long __tovan_instrumentation_init(const __tovan_metadata_t* metadata,
                                                       __tovan_event_set_t event_set);
__TOVAN_RTL_API void __tovan_instrumentation_enter(long long handle);
__TOVAN_RTL_API void __tovan_instrumentation_exit(long long handle);
__TOVAN_RTL_API void __tovan_instrumentation_metric(long long handle, const char* name,
                                                    double value);
/* Folds the execution into its region (an execution never exited ends here) and releases the
 * handle. */
__TOVAN_RTL_API void __tovan_instrumentation_finalize(long long handle);

/* What has been measured for one region. Strings stay valid until the next reset. */
typedef struct __tovan_region_summary_t {
    const char* region_uuid;
    const char* velk_name;
    const char* element_type;
    const char* target_type;
    unsigned long long element_id;
    __tovan_event_set_t event_set;
    unsigned long long executions;
    unsigned long long total_ns;
    unsigned long long min_ns;
    unsigned long long max_ns;
    unsigned long long last_ns;
    unsigned long long cpu_ns; /* process CPU time, CPU event set only */
    unsigned long long num_metrics;
} __tovan_region_summary_t;

/* Regions are numbered in order of their first finalized execution. */
__TOVAN_RTL_API size_t __tovan_instrumentation_num_regions(void);
/* 0 on success, -1 for an index out of range. */
__TOVAN_RTL_API int __tovan_instrumentation_region(size_t index, __tovan_region_summary_t* out);
/* The last reported value of a metric and the sum over executions; 0 on success, -1 when the
 * region or metric is unknown. */
__TOVAN_RTL_API int __tovan_instrumentation_region_metric(size_t index, const char* name,
                                                          double* last, double* sum);
/* Writes the report (format above) to the file, replacing it; 0 on success, -1 on failure. */
__TOVAN_RTL_API int __tovan_instrumentation_write_report(const char* path);
/* Forgets every region measured so far. */
__TOVAN_RTL_API void __tovan_instrumentation_reset(void);

/* ---- Argument capture --------------------------------------------------------------------- */

typedef struct __tovan_capture_t __tovan_capture_t;

/* Never null; a context without usable folder records nothing. Contexts live until the process
 * ends. */
__TOVAN_RTL_API __tovan_capture_t* __tovan_capture_init(const char* function_name,
                                                        const char* capture_folder);
/* Whether this execution of the region is recorded. Every enter is matched by one end. */
__TOVAN_RTL_API bool __tovan_capture_enter(__tovan_capture_t* context,
                                           unsigned long long region_id);
__TOVAN_RTL_API void __tovan_capture_raw(__tovan_capture_t* context, int arg_idx,
                                         const void* data, long long size, int primitive_type,
                                         bool after, unsigned long long region_id);
/* Records that argument arg_idx is left out of this execution's capture, and why (one line of
 * text; line breaks become blanks). */
__TOVAN_RTL_API void __tovan_capture_omit(__tovan_capture_t* context, int arg_idx,
                                          const char* reason, unsigned long long region_id);
__TOVAN_RTL_API void __tovan_capture_end(__tovan_capture_t* context);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Conversion to __bf16 ----------------------------------------------------------------- */

/* d rounded once to the nearest __bf16: to odd at the 24 bits of a float, then to nearest even
 * on the float's bits. No conversion to __bf16 is left for the compiler to take through float. */
static inline __bf16 __tovan_bf16_of_double(double d) {
    float f = (float)d;
    unsigned int bits;
    unsigned short half;
    __bf16 result;
    __builtin_memcpy(&bits, &f, sizeof bits);
    if (f == f && (bits & 0x7F800000u) != 0x7F800000u && (double)f != d && (bits & 1u) == 0) {
        /* The other float around d, one step further out or in. */
        bits = (d > 0 ? d > (double)f : d < (double)f) ? bits + 1 : bits - 1;
    }
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u) {
        half = (unsigned short)((bits >> 16) | 0x40u); /* NaN stays NaN */
    } else {
        half = (unsigned short)((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
    }
    __builtin_memcpy(&result, &half, sizeof result);
    return result;
}

/* ---- Expression helpers ------------------------------------------------------------------- */

#ifdef __cplusplus

namespace __tovan_rtl_detail {

template <class T>
inline constexpr bool is_integer =
    std::is_integral_v<T>
#ifdef __SIZEOF_INT128__
    || std::is_same_v<T, __int128> || std::is_same_v<T, unsigned __int128>
#endif
    ;

template <class T>
inline constexpr bool is_signed_integer = is_integer<T> && (static_cast<T>(-1) < static_cast<T>(0));

// Integer power by squaring; unsigned arithmetic of the same width wraps where the signed one
// would overflow.
template <class R, class E>
__TOVAN_RTL_HD constexpr R ipow(R base, E exponent) {
    if constexpr (is_signed_integer<E>) {
        if (exponent < 0) {
            if (base == 1) return 1;
            if (base == static_cast<R>(-1)) return (exponent % 2 == 0) ? 1 : base;
            return 0;
        }
    }
#ifdef __SIZEOF_INT128__
    using U = std::conditional_t<(sizeof(R) > 8), unsigned __int128, unsigned long long>;
#else
    using U = unsigned long long;
#endif
    U result = 1;
    U factor = static_cast<U>(base);
    while (exponent != 0) {
        if (exponent % 2 != 0) result *= factor;
        exponent /= 2;
        if (exponent != 0) factor *= factor;
    }
    return static_cast<R>(result);
}

} // namespace __tovan_rtl_detail

template <class A, class B>
__TOVAN_RTL_HD inline auto __tovan_sym_pow(A base, B exponent) -> decltype(base + exponent) {
    using R = decltype(base + exponent);
    if constexpr (__tovan_rtl_detail::is_integer<R>) {
        return __tovan_rtl_detail::ipow<R>(static_cast<R>(base), exponent);
    } else if constexpr (std::is_same_v<R, float> || std::is_same_v<R, double> ||
                         std::is_same_v<R, long double>) {
        return std::pow(static_cast<R>(base), static_cast<R>(exponent));
    } else {
        return static_cast<R>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
    }
}

template <class A, class B>
__TOVAN_RTL_HD constexpr auto __tovan_min(A a, B b) -> decltype(a + b) {
    using R = decltype(a + b);
    return static_cast<R>(b) < static_cast<R>(a) ? static_cast<R>(b) : static_cast<R>(a);
}

template <class A, class B>
__TOVAN_RTL_HD constexpr auto __tovan_max(A a, B b) -> decltype(a + b) {
    using R = decltype(a + b);
    return static_cast<R>(a) < static_cast<R>(b) ? static_cast<R>(b) : static_cast<R>(a);
}

namespace __tovan_rtl_detail {

// The magnitude m (an unsigned integer) rounded to the 53 bits of a double, the bits below
// folded into the last one.
template <class U>
inline double odd_magnitude(U m) {
    int width = 0;
    if constexpr (sizeof(U) > 8) {
        const unsigned long long high = static_cast<unsigned long long>(m >> 64);
        const unsigned long long low = static_cast<unsigned long long>(m);
        if (high != 0) {
            width = 128 - __builtin_clzll(high);
        } else if (low != 0) {
            width = 64 - __builtin_clzll(low);
        }
    } else {
        width = m != 0 ? 64 - __builtin_clzll(static_cast<unsigned long long>(m)) : 0;
    }
    if (width <= 53) return static_cast<double>(m);
    const int drop = width - 53;
    U kept = m >> drop;
    if ((m & ((static_cast<U>(1) << drop) - 1)) != 0) kept |= 1;
    return std::ldexp(static_cast<double>(kept), drop);
}

} // namespace __tovan_rtl_detail

namespace __tovan_rtl_detail {

// value as a double rounded to odd.
template <class T>
inline double odd_double(T value) {
    if constexpr (is_integer<T>) {
#ifdef __SIZEOF_INT128__
        using U = std::conditional_t<(sizeof(T) > 8), unsigned __int128, unsigned long long>;
#else
        using U = unsigned long long;
#endif
        const bool negative = value < static_cast<T>(0);
        const U magnitude = negative ? static_cast<U>(0) - static_cast<U>(value)
                                     : static_cast<U>(value);
        const double result = odd_magnitude(magnitude);
        return negative ? -result : result;
    } else {
        const double result = static_cast<double>(value);
        if (static_cast<T>(result) == value || result != result) return result;
        unsigned long long bits;
        __builtin_memcpy(&bits, &result, sizeof bits);
        if ((bits & 1) == 0) {
            // The other double around value, one step further out or in.
            const bool further = value > 0 ? value > static_cast<T>(result)
                                           : value < static_cast<T>(result);
            bits = further ? bits + 1 : bits - 1;
        }
        double odd;
        __builtin_memcpy(&odd, &bits, sizeof odd);
        return odd;
    }
}

} // namespace __tovan_rtl_detail

template <class T>
inline __bf16 __tovan_to_bf16(T value) {
    return __tovan_bf16_of_double(__tovan_rtl_detail::odd_double(value));
}

#else /* C: one function per result type, chosen by _Generic on the type of a + b */

#define __TOVAN_RTL_MINMAX(suffix, T)                                                          \
    static inline T __tovan_min_##suffix(T a, T b) { return b < a ? b : a; }                  \
    static inline T __tovan_max_##suffix(T a, T b) { return a < b ? b : a; }

/* Integer power by squaring in the unsigned type U of the same width, which wraps where the
 * signed one would overflow. A negative exponent has the integer result of 1 / base^-e. */
#define __TOVAN_RTL_IPOW_LOOP(T, U)                                                            \
    U result = 1, factor = (U)base;                                                            \
    while (exponent != 0) {                                                                    \
        if (exponent % 2 != 0) result *= factor;                                               \
        exponent /= 2;                                                                         \
        if (exponent != 0) factor *= factor;                                                   \
    }                                                                                          \
    return (T)result;

#define __TOVAN_RTL_SIGNED(suffix, T, U)                                                       \
    __TOVAN_RTL_MINMAX(suffix, T)                                                              \
    static inline T __tovan_sym_pow_##suffix(T base, T exponent) {                            \
        if (exponent < 0) {                                                                    \
            if (base == 1) return 1;                                                           \
            if (base == -1) return (exponent % 2 == 0) ? 1 : -1;                               \
            return 0;                                                                          \
        }                                                                                      \
        __TOVAN_RTL_IPOW_LOOP(T, U)                                                            \
    }

#define __TOVAN_RTL_UNSIGNED(suffix, T)                                                        \
    __TOVAN_RTL_MINMAX(suffix, T)                                                              \
    static inline T __tovan_sym_pow_##suffix(T base, T exponent) { __TOVAN_RTL_IPOW_LOOP(T, T) }

__TOVAN_RTL_SIGNED(i, int, unsigned int)
__TOVAN_RTL_UNSIGNED(u, unsigned int)
__TOVAN_RTL_SIGNED(l, long, unsigned long)
__TOVAN_RTL_UNSIGNED(ul, unsigned long)
__TOVAN_RTL_SIGNED(ll, long long, unsigned long long)
__TOVAN_RTL_UNSIGNED(ull, unsigned long long)
#ifdef __SIZEOF_INT128__
__TOVAN_RTL_SIGNED(i128, __int128, unsigned __int128)
__TOVAN_RTL_UNSIGNED(u128, unsigned __int128)
#define __TOVAN_RTL_INT128_CASES(name) __int128: name##_i128, unsigned __int128: name##_u128,
#else
#define __TOVAN_RTL_INT128_CASES(name)
#endif
__TOVAN_RTL_MINMAX(f, float)
__TOVAN_RTL_MINMAX(d, double)
__TOVAN_RTL_MINMAX(ld, long double)
static inline float __tovan_sym_pow_f(float base, float exponent) { return powf(base, exponent); }
static inline double __tovan_sym_pow_d(double base, double exponent) { return pow(base, exponent); }
static inline long double __tovan_sym_pow_ld(long double base, long double exponent) {
    return powl(base, exponent);
}

/* Other arithmetic types (half precision, for instance) compute in double. */
#define __TOVAN_RTL_GENERIC(name, a, b)                                                        \
    _Generic((a) + (b),                                                                        \
        int: name##_i, unsigned int: name##_u, long: name##_l, unsigned long: name##_ul,       \
        long long: name##_ll, unsigned long long: name##_ull,                                  \
        __TOVAN_RTL_INT128_CASES(name)                                                         \
        float: name##_f, long double: name##_ld, default: name##_d)((a), (b))

#define __tovan_sym_pow(base, exponent) __TOVAN_RTL_GENERIC(__tovan_sym_pow, base, exponent)
#define __tovan_min(a, b) __TOVAN_RTL_GENERIC(__tovan_min, a, b)
#define __tovan_max(a, b) __TOVAN_RTL_GENERIC(__tovan_max, a, b)

/* __tovan_to_bf16: a magnitude rounded to odd at 53 bits, then one function per type. */
static inline double __tovan_odd_magnitude_ull(unsigned long long m) {
    int width = m != 0 ? 64 - __builtin_clzll(m) : 0;
    if (width <= 53) return (double)m;
    int drop = width - 53;
    unsigned long long kept = m >> drop;
    if ((m & ((1ULL << drop) - 1)) != 0) kept |= 1;
    return ldexp((double)kept, drop);
}
#define __TOVAN_RTL_ODD_SIGNED(suffix, T, U)                                                    \
    static inline double __tovan_odd_double_##suffix(T v) {                                    \
        double r = __tovan_odd_magnitude_##U(v < 0 ? 0 - (unsigned long long)v                \
                                                   : (unsigned long long)v);                   \
        return v < 0 ? -r : r;                                                                 \
    }
#define __TOVAN_RTL_ODD_UNSIGNED(suffix, T, U)                                                  \
    static inline double __tovan_odd_double_##suffix(T v) { return __tovan_odd_magnitude_##U(v); }
__TOVAN_RTL_ODD_SIGNED(i, int, ull)
__TOVAN_RTL_ODD_UNSIGNED(u, unsigned int, ull)
__TOVAN_RTL_ODD_SIGNED(l, long, ull)
__TOVAN_RTL_ODD_UNSIGNED(ul, unsigned long, ull)
__TOVAN_RTL_ODD_SIGNED(ll, long long, ull)
__TOVAN_RTL_ODD_UNSIGNED(ull, unsigned long long, ull)
#ifdef __SIZEOF_INT128__
static inline double __tovan_odd_magnitude_u128(unsigned __int128 m) {
    unsigned long long high = (unsigned long long)(m >> 64);
    if (high == 0) return __tovan_odd_magnitude_ull((unsigned long long)m);
    int drop = 128 - __builtin_clzll(high) - 53;
    unsigned __int128 kept = m >> drop;
    if ((m & (((unsigned __int128)1 << drop) - 1)) != 0) kept |= 1;
    return ldexp((double)kept, drop);
}
static inline double __tovan_odd_double_i128(__int128 v) {
    double r = __tovan_odd_magnitude_u128(v < 0 ? 0 - (unsigned __int128)v : (unsigned __int128)v);
    return v < 0 ? -r : r;
}
static inline double __tovan_odd_double_u128(unsigned __int128 v) {
    return __tovan_odd_magnitude_u128(v);
}
#endif
#define __TOVAN_RTL_ODD_FLOATING(suffix, T)                                                     \
    static inline double __tovan_odd_double_##suffix(T v) {                                    \
        double r = (double)v, odd;                                                             \
        unsigned long long bits;                                                               \
        if ((T)r == v || r != r) return r;                                                     \
        __builtin_memcpy(&bits, &r, sizeof bits);                                              \
        if ((bits & 1) == 0) bits = (v > 0 ? v > (T)r : v < (T)r) ? bits + 1 : bits - 1;       \
        __builtin_memcpy(&odd, &bits, sizeof odd);                                             \
        return odd;                                                                            \
    }
__TOVAN_RTL_ODD_FLOATING(ld, long double)
#ifdef __SIZEOF_FLOAT128__
__TOVAN_RTL_ODD_FLOATING(f128, __float128)
#define __TOVAN_RTL_FLOAT128_CASE __float128: __tovan_odd_double_f128,
#else
#define __TOVAN_RTL_FLOAT128_CASE
#endif
#define __tovan_to_bf16(v) __tovan_bf16_of_double(__tovan_odd_double(v))
#define __tovan_odd_double(v)                                                                  \
    _Generic((v),                                                                              \
        _Bool: __tovan_odd_double_i, char: __tovan_odd_double_i,                               \
        signed char: __tovan_odd_double_i, unsigned char: __tovan_odd_double_i,                \
        short: __tovan_odd_double_i,                                                           \
        unsigned short: __tovan_odd_double_i, int: __tovan_odd_double_i,                       \
        unsigned int: __tovan_odd_double_u, long: __tovan_odd_double_l,                        \
        unsigned long: __tovan_odd_double_ul, long long: __tovan_odd_double_ll,                \
        unsigned long long: __tovan_odd_double_ull,                                            \
        __TOVAN_RTL_INT128_CASES(__tovan_odd_double) __TOVAN_RTL_FLOAT128_CASE                  \
        long double: __tovan_odd_double_ld)(v)

#endif /* __cplusplus */

#endif /* TOVAN_RTL_TOVAN_RTL_H */
