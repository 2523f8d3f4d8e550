/*
 * Builds integer division, remainders, size queries and GPU index symbols as expression nodes.
 * Known operands fold to a number, and the rest stays a function symbol that is later recognised
 * by its name. mod and the symbolic side of divide_ceil go through div, so they share its
 * truncation and its treatment of a zero divisor. The index symbols are created under fixed names,
 * and is_nv compares against the same spellings, so both places must change together.
 */
#include "symbolic/special_functions.h"

#include <array>
#include <stdexcept>
#include <string>

#include "symbolic/polynomials.h"
#include "types/type.h"

namespace velk {
namespace symbolic {

ZExtI64Function::ZExtI64Function(const Expression& arg) : FunctionSymbol("zext_i64", {arg}) {}
TruncI32Function::TruncI32Function(const Expression& arg) : FunctionSymbol("trunc_i32", {arg}) {}
DynamicSizeOfFunction::DynamicSizeOfFunction(const Symbol& pointer)
    : FunctionSymbol("dynamic_sizeof", {pointer}) {}
MallocUsableSizeFunction::MallocUsableSizeFunction(const Symbol& pointer)
    : FunctionSymbol("malloc_usable_size", {pointer}) {}
// The argument list stays empty, so code walking the arguments of the node does not meet the type;
// it is reachable only through get_type().
SizeOfTypeFunction::SizeOfTypeFunction(const types::IType& type)
    : FunctionSymbol("sizeof", {}), type_(type) {}

Expression zext_i64(const Expression& e) { return symcore::make_rcp<const ZExtI64Function>(e); }
Expression trunc_i32(const Expression& e) { return symcore::make_rcp<const TruncI32Function>(e); }
Expression dynamic_sizeof(const Symbol& pointer) {
    return symcore::make_rcp<const DynamicSizeOfFunction>(pointer);
}
Expression malloc_usable_size(const Symbol& pointer) {
    return symcore::make_rcp<const MallocUsableSizeFunction>(pointer);
}

Expression size_of_type(const types::IType& type) {
    if (type.type_id() == types::TypeID::Scalar) {
        const auto kind = static_cast<std::uint32_t>(type.primitive_type());
        // Guards the table lookup below, which is indexed by the raw enum value.
        if (kind >= types::num_primitive_types) throw std::invalid_argument("Invalid primitive type");
        // Rounds bits up to whole bytes: 1 bit gives (1 + 7) / 8 = 1 and 32 bits give 39 / 8 = 4.
        return symbolic::integer((types::primitive_type_bit_widths[kind] + 7) / 8);
    }
    return symcore::make_rcp<const SizeOfTypeFunction>(type);
}

Expression abs(const Expression& e) { return symcore::function_symbol("iabs", {e}); }

Expression div(const Expression& a, const Expression& b) {
    // Tested before the shortcut for a zero dividend, so 0 over 0 stays idiv(0, 0) instead of
    // folding to 0.
    if (symbolic::eq(b, symbolic::zero())) return symcore::function_symbol("idiv", {a, b});
    if (symbolic::eq(b, symbolic::one())) return a;
    if (symbolic::eq(a, symbolic::zero())) return symbolic::zero();
    if (symcore::is_a<symcore::Integer>(*a) && symcore::is_a<symcore::Integer>(*b)) {
        const auto& ia = symcore::down_cast<symcore::Integer>(*a);
        const auto& ib = symcore::down_cast<symcore::Integer>(*b);
        // Both must fit 64 bits; the quotient is exact, so the minimum over -1 cannot trap.
        const symcore::integer_class x(ia.as_int());
        const symcore::integer_class y(ib.as_int());
        return symcore::integer(x / y);
    }
    return symcore::function_symbol("idiv", {a, b});
}

Expression mod(const Expression& a, const Expression& b) {
    // Follows from the truncating quotient: for -7 and 2, div gives -3, and -7 - (-3 * 2) = -1.
    // With symbols the result is a difference holding an "idiv" call, not an "imod" call.
    return symbolic::sub(a, symbolic::mul(symbolic::div(a, b), b));
}

Expression divide_ceil(const Expression& a, const Expression& b) {
    if (!symcore::free_symbols(a).empty()) {
        // Only right for a >= 0 and b > 0, which every size computation guarantees.
        return symbolic::div(symbolic::add(a, symbolic::sub(b, symbolic::one())), b);
    }
    // Without symbols in a, the quotient is taken as an exact rational and then rounded up, so 7
    // over 2 gives 4.
    return symcore::ceiling(symcore::div(a, b));
}

Symbol threadIdx_x() { return symbolic::symbol("threadIdx.x"); }
Symbol threadIdx_y() { return symbolic::symbol("threadIdx.y"); }
Symbol threadIdx_z() { return symbolic::symbol("threadIdx.z"); }
Symbol blockIdx_x() { return symbolic::symbol("blockIdx.x"); }
Symbol blockIdx_y() { return symbolic::symbol("blockIdx.y"); }
Symbol blockIdx_z() { return symbolic::symbol("blockIdx.z"); }
Symbol blockDim_x() { return symbolic::symbol("blockDim.x"); }
Symbol blockDim_y() { return symbolic::symbol("blockDim.y"); }
Symbol blockDim_z() { return symbolic::symbol("blockDim.z"); }
Symbol gridDim_x() { return symbolic::symbol("gridDim.x"); }
Symbol gridDim_y() { return symbolic::symbol("gridDim.y"); }
Symbol gridDim_z() { return symbolic::symbol("gridDim.z"); }

// Decides by name alone, so a symbol made elsewhere under one of these names counts too. s must
// not be null.
bool is_nv(const Symbol& s) {
    static const std::array<const char*, 12> names = {
        "threadIdx.x", "threadIdx.y", "threadIdx.z", "blockIdx.x", "blockIdx.y", "blockIdx.z",
        "blockDim.x",  "blockDim.y",  "blockDim.z",  "gridDim.x",  "gridDim.y",  "gridDim.z"};
    for (const char* name : names) {
        if (s->get_name() == name) return true;
    }
    return false;
}

bool has_dynamic_sizeof(const Expression& e) {
    for (const auto& f : symcore::function_symbols(e)) {
        if (symcore::down_cast<symcore::FunctionSymbol>(*f).get_name() == "dynamic_sizeof") return true;
    }
    return false;
}

ExpressionSet muls(const Expression& e) {
    const auto found = symcore::products(e);
    return ExpressionSet(found.begin(), found.end());
}

// For 2*s + 3 the result is (s - 3) div 2, where s now stands for a value of e: 7 leads back to 2.
// An e that is no polynomial in s ends at the null check.
Expression inverse(const Expression& e, const Symbol& s) {
    const SymbolVec symbols{s};
    const Polynomial p = polynomial(e, symbols);
    if (p.is_null()) return Expression();
    return affine_inverse(affine_coefficients(p, symbols), s);
}

} // namespace symbolic
} // namespace velk
