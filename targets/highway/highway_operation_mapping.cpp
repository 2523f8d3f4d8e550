/*
 * Turns one data-flow operation into the text of one C++ statement on Highway vectors, and an
 * element type into the name of its tag variable. Plain operations become a bare `hn::` call,
 * while C math functions that Highway matches on part of their domain are looked up in a table of
 * bounds and come out with a run-time check and a C fallback. HighwayTransform calls the same
 * functions to learn whether a statement exists, so a throw or an empty string here also decides
 * which maps are accepted. Nothing is kept between calls, so they may come in any order.
 */
#include <stdexcept>
#include <string>

#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "targets/highway/highway_map_dispatcher.h"

namespace velk::highway {

using data_flow::TaskletCode;
using math::cmath::CMathFunction;
using types::PrimitiveType;

namespace {

// Writes no tag argument, so it suits operations whose lane type Highway deduces from the vectors:
// `call("c", "Add", "a, b")` gives `c = hn::Add(a, b);`. The functions of the math header take the
// tag first and are written by guarded_call.
std::string call(const std::string& out, const std::string& function,
                 const std::string& arguments) {
    return out + " = hn::" + function + "(" + arguments + ");";
}

// Where Highway's form of a C math function gives the C function's result within a few units in
// the last place; a vector with a lane outside (or NaN) is computed with the C function.
struct Domain {
    const char* low;
    // True leaves the bound itself out: for atanh an input of exactly 1.0 fails `Lt` and goes to
    // the C function.
    bool low_open;
    const char* high;
    bool high_open;
};

// Bounds as literals of both widths: `f` is appended for float.
constexpr const char* finite_low_f64 = "-1.7976931348623157e308";
constexpr const char* finite_high_f64 = "1.7976931348623157e308";
// Nine significant digits are enough to round to the largest finite float once the suffix is
// there. A closed range between the two finite bounds leaves out just the infinities and NaN.
constexpr const char* finite_low_f32 = "-3.40282347e38";
constexpr const char* finite_high_f32 = "3.40282347e38";

// Each width has its own domain because overflow and the smallest normal number differ: exp is
// good up to 706 for double but only up to 88 for float.
struct GuardedFunction {
    const char* highway;
    Domain f64;
    Domain f32;
};

// The tables are static, so the returned pointer stays valid. Null means the function has no
// entry, and cmath_node then tries its own switch. The bounds are the sole protection of the
// result: one set too wide lets wrong lanes through unnoticed.
const GuardedFunction* guarded_function(CMathFunction function) {
    static const GuardedFunction sin{"Sin", {"-39000.0", false, "39000.0", false},
                                     {"-39000.0", false, "39000.0", false}};
    static const GuardedFunction cos{"Cos", {"-39000.0", false, "39000.0", false},
                                     {"-39000.0", false, "39000.0", false}};
    static const GuardedFunction asin{"Asin", {"-1.0", false, "1.0", false},
                                      {"-1.0", false, "1.0", false}};
    static const GuardedFunction acos{"Acos", {"-1.0", false, "1.0", false},
                                      {"-1.0", false, "1.0", false}};
    static const GuardedFunction atan{"Atan", {finite_low_f64, false, finite_high_f64, false},
                                      {finite_low_f32, false, finite_high_f32, false}};
    static const GuardedFunction sinh{"Sinh", {"-709.0", false, "709.0", false},
                                      {"-88.7228", false, "88.7228", false}};
    static const GuardedFunction tanh{"Tanh", {finite_low_f64, false, finite_high_f64, false},
                                      {finite_low_f32, false, finite_high_f32, false}};
    static const GuardedFunction asinh{"Asinh", {finite_low_f64, false, finite_high_f64, false},
                                       {finite_low_f32, false, finite_high_f32, false}};
    // Inputs below 1.0 have no real result; they reach the C function, which returns its NaN.
    static const GuardedFunction acosh{"Acosh", {"1.0", false, finite_high_f64, false},
                                       {"1.0", false, finite_high_f32, false}};
    static const GuardedFunction atanh{"Atanh", {"-1.0", true, "1.0", true},
                                       {"-1.0", true, "1.0", true}};
    // Both ends keep the result a finite normal number. For float, e^-87 is about 1.6e-38, just
    // above the smallest normal 1.18e-38, and e^88 is about 1.65e38, whereas e^89 would overflow.
    static const GuardedFunction exp{"Exp", {"-708.0", false, "706.0", false},
                                     {"-87.0", false, "88.0", false}};
    static const GuardedFunction expm1{"Expm1", {"-708.0", false, "706.0", false},
                                       {"-87.0", false, "88.0", false}};
    // Above the smallest normal number: subnormal inputs are out of reach of the reduction.
    static const GuardedFunction log{"Log", {"2.2250738585072014e-308", false, finite_high_f64, false},
                                     {"1.17549435e-38", false, finite_high_f32, false}};
    static const GuardedFunction log10{"Log10",
                                       {"2.2250738585072014e-308", false, finite_high_f64, false},
                                       {"1.17549435e-38", false, finite_high_f32, false}};
    static const GuardedFunction log2{"Log2",
                                      {"2.2250738585072014e-308", false, finite_high_f64, false},
                                      {"1.17549435e-38", false, finite_high_f32, false}};
    // Inputs between -1 and 0 are valid for log1p but lie outside this range, so a vector holding
    // one is computed lane by lane.
    static const GuardedFunction log1p{"Log1p", {"0.0", false, finite_high_f64, false},
                                       {"0.0", false, finite_high_f32, false}};
    switch (function) {
    case CMathFunction::sin: return &sin;
    case CMathFunction::cos: return &cos;
    case CMathFunction::asin: return &asin;
    case CMathFunction::acos: return &acos;
    case CMathFunction::atan: return &atan;
    case CMathFunction::sinh: return &sinh;
    case CMathFunction::tanh: return &tanh;
    case CMathFunction::asinh: return &asinh;
    case CMathFunction::acosh: return &acosh;
    case CMathFunction::atanh: return &atanh;
    case CMathFunction::exp: return &exp;
    case CMathFunction::expm1: return &expm1;
    case CMathFunction::log: return &log;
    case CMathFunction::log10: return &log10;
    case CMathFunction::log2: return &log2;
    case CMathFunction::log1p: return &log1p;
    default: return nullptr;
    }
}

// OUT = F(tag, IN); then, unless every lane lies in the domain, every lane again with the C
// function. One statement on one line: the kernel body writes each statement as a line.
std::string guarded_call(const math::cmath::CMathNode& node, const GuardedFunction& guarded,
                         const std::string& tag) {
    const bool is_float = node.primitive_type() == PrimitiveType::Float;
    const Domain& domain = is_float ? guarded.f32 : guarded.f64;
    const std::string suffix = is_float ? "f" : "";
    const std::string lane = is_float ? "float" : "double";
    const std::string& out = node.output(0);
    const std::string& in = node.input(0);
    // For a float input `x` and tag `t`, `bound("Ge", "-87.0")` gives `hn::Ge(x, hn::Set(t,
    // -87.0f))`.
    const auto bound = [&](const char* relation, const char* value) {
        return std::string("hn::") + relation + "(" + in + ", hn::Set(" + tag + ", " + value +
               suffix + "))";
    };
    // Comparisons with NaN are false, so a NaN lane fails this test without a check of its own.
    const std::string inside = "hn::And(" + bound(domain.low_open ? "Gt" : "Ge", domain.low) +
                               ", " + bound(domain.high_open ? "Lt" : "Le", domain.high) + ")";
    const std::string c_name = math::cmath::cmath_function_name(node.function(), node.primitive_type());
    // One bad lane sends the whole vector to the C function: for float exp on {1, 2, 100, 3}, 100
    // exceeds 88 and all four lanes are recomputed. The buffer has the constant size HWY_MAX_BYTES
    // allows, since `Lanes` need not be a compile-time constant, and its lack of alignment calls
    // for StoreU and LoadU. The braces keep `tovan_lanes` local, so several such statements can
    // share a body. The input is read after the output is assigned, so the two must be different
    // variables.
    return out + " = hn::" + guarded.highway + "(" + tag + ", " + in + "); if (!hn::AllTrue(" +
           tag + ", " + inside + ")) { " + lane + " tovan_lanes[HWY_MAX_BYTES / sizeof(" + lane +
           ")]; hn::StoreU(" + in + ", " + tag + ", tovan_lanes); for (size_t tovan_lane = 0; " +
           "tovan_lane < hn::Lanes(" + tag + "); ++tovan_lane) tovan_lanes[tovan_lane] = " +
           c_name + "(tovan_lanes[tovan_lane]); " + out + " = hn::LoadU(" + tag +
           ", tovan_lanes); }";
}

}  // namespace

// HighwayTransform tests types by catching this throw, so a case added here also makes the type
// acceptable to it.
std::string HighwayMapDispatcher::tovan_vec(const PrimitiveType& type) {
    switch (type) {
    case PrimitiveType::Int8: return "__tovan_tag_s8";
    case PrimitiveType::Int16: return "__tovan_tag_s16";
    case PrimitiveType::Int32: return "__tovan_tag_s32";
    case PrimitiveType::Int64: return "__tovan_tag_s64";
    case PrimitiveType::UInt8: return "__tovan_tag_u8";
    case PrimitiveType::UInt16: return "__tovan_tag_u16";
    case PrimitiveType::UInt32: return "__tovan_tag_u32";
    case PrimitiveType::UInt64: return "__tovan_tag_u64";
    case PrimitiveType::Float: return "__tovan_tag_f32";
    case PrimitiveType::Double: return "__tovan_tag_f64";
    default: throw InvalidVELKException("Schedule type Highway applied on unsupported types");
    }
}

// Getting a statement does not mean the operation is usable: comparisons, fp_rem and int_sdiv have
// text here, yet HighwayTransform turns them down through operation_refusal.
std::string HighwayMapDispatcher::tasklet(const data_flow::Tasklet& tasklet) {
    using namespace data_flow;
    const TaskletCode code = tasklet.code();
    const auto in = [&](std::size_t index) -> const std::string& { return tasklet.input(index); };
    const auto one = [&](const char* f) { return call(tasklet.output(), f, in(0)); };
    const auto two = [&](const char* f) { return call(tasklet.output(), f, in(0) + ", " + in(1)); };
    // Declared to return a string though it always throws, so that a case can simply `return` it.
    const auto refused = [&](const char* name) -> std::string {
        throw std::runtime_error(std::string(name) + " not implemented for Highway backend");
    };
    switch (code) {
    case assign: return tasklet.output() + " = " + in(0) + ";";
    case fp_neg: return one("Neg");
    case fp_add: return two("Add");
    case fp_sub: return two("Sub");
    case fp_mul: return two("Mul");
    case fp_div: return two("Div");
    // Computes a - trunc(a / b) * b: 7.5 and 2 give 3.75, then 3, then 7.5 - 6 = 1.5. The quotient
    // is rounded before it is truncated, so the result can differ from C's exact remainder.
    case fp_rem:
        return tasklet.output() + " = hn::Sub(" + in(0) + ", hn::Mul(hn::Trunc(hn::Div(" + in(0) +
               ", " + in(1) + ")), " + in(1) + "));";
    case fp_fma: return call(tasklet.output(), "MulAdd", in(0) + ", " + in(1) + ", " + in(2));
    case fp_oeq:
    case fp_ueq: return two("Eq");
    case fp_one:
    case fp_une: return two("Ne");
    case fp_oge:
    case fp_uge: return two("Ge");
    case fp_ogt:
    case fp_ugt: return two("Gt");
    case fp_ole:
    case fp_ule: return two("Le");
    case fp_olt:
    case fp_ult: return two("Lt");
    case fp_ord: return refused("fp_ord");
    case fp_uno: return refused("fp_uno");
    case int_add: return two("Add");
    case int_sub: return two("Sub");
    case int_mul: return two("Mul");
    case int_sdiv: return two("Div");
    case int_srem: return refused("int_srem");
    case int_udiv: return refused("int_udiv");
    case int_urem: return refused("int_urem");
    case int_and: return two("And");
    case int_or: return two("Or");
    case int_xor: return two("Xor");
    case int_shl: return refused("int_shl");
    case int_ashr: return refused("int_ashr");
    case int_lshr: return refused("int_lshr");
    // Signed and unsigned forms share one call because Highway takes the signedness from the lane
    // type of the vectors. The operand type therefore decides the result, not the code.
    case int_smin:
    case int_umin: return two("Min");
    case int_smax:
    case int_umax: return two("Max");
    case int_scmp: return refused("int_scmp");
    case int_ucmp: return refused("int_ucmp");
    case int_eq: return two("Eq");
    case int_ne: return two("Ne");
    case int_sge:
    case int_uge: return two("Ge");
    case int_sgt:
    case int_ugt: return two("Gt");
    case int_sle:
    case int_ule: return two("Le");
    case int_slt:
    case int_ult: return two("Lt");
    case int_abs: return one("Abs");
    }
    return "";
}

std::string HighwayMapDispatcher::cmath_node(const math::cmath::CMathNode& node) {
    // Looked up before the function is examined, so a type without a tag throws even for functions
    // whose statement uses no tag.
    const std::string tag = tovan_vec(node.primitive_type());
    const std::string& out = node.output(0);
    const auto in = [&](std::size_t index) -> const std::string& { return node.input(index); };
    if (const GuardedFunction* guarded = guarded_function(node.function())) {
        return guarded_call(node, *guarded, tag);
    }
    switch (node.function()) {
    // The functions from here on agree with C over their whole domain and need no bounds check.
    case CMathFunction::sqrt: return call(out, "Sqrt", in(0));
    case CMathFunction::fabs: return call(out, "Abs", in(0));
    case CMathFunction::ceil: return call(out, "Ceil", in(0));
    case CMathFunction::floor: return call(out, "Floor", in(0));
    case CMathFunction::trunc: return call(out, "Trunc", in(0));
    // Rounds to nearest even, as rint and nearbyint do in the default rounding mode.
    case CMathFunction::nearbyint:
    case CMathFunction::rint: return call(out, "Round", in(0));
    case CMathFunction::copysign: return call(out, "CopySign", in(0) + ", " + in(1));
    case CMathFunction::fma: return call(out, "MulAdd", in(0) + ", " + in(1) + ", " + in(2));
    // atan2 has no Highway form; pow, cbrt, hypot, round, fmod, remainder, fmax and fmin have
    // compositions that are wrong on zeros, negatives, NaN or large inputs.
    default: return "";
    }
}

}  // namespace velk::highway
