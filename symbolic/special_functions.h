#pragma once

// Integer arithmetic that exact rational arithmetic lacks, the marker functions code
// generation needs, and the GPU index symbols. All are function symbols known by name:
// the classes below add meaning but no identity, so a parsed zext_i64(n) equals a built one.

#include "symbolic/symbolic.h"

namespace velk {
namespace types {
class IType;
}

namespace symbolic {

class ZExtI64Function : public symcore::FunctionSymbol {
public:
    explicit ZExtI64Function(const Expression& arg);
};

class TruncI32Function : public symcore::FunctionSymbol {
public:
    explicit TruncI32Function(const Expression& arg);
};

// The byte size of the allocation a pointer container refers to, known at run time.
class DynamicSizeOfFunction : public symcore::FunctionSymbol {
public:
    explicit DynamicSizeOfFunction(const Symbol& pointer);
};

class MallocUsableSizeFunction : public symcore::FunctionSymbol {
public:
    explicit MallocUsableSizeFunction(const Symbol& pointer);
};

// The byte size of a non-scalar type. Borrows the type: it must outlive every expression
// holding the node. All sizeof nodes are equal whatever type they refer to.
class SizeOfTypeFunction : public symcore::FunctionSymbol {
public:
    explicit SizeOfTypeFunction(const types::IType& type);
    const types::IType& get_type() const { return type_; }

private:
    const types::IType& type_;
};

Expression zext_i64(const Expression& e);
Expression trunc_i32(const Expression& e);
Expression dynamic_sizeof(const Symbol& pointer);
Expression malloc_usable_size(const Symbol& pointer);

// Scalars give their byte count; other types a sizeof node referring to the type itself.
Expression size_of_type(const types::IType& type);

// "iabs"(e), never folded.
Expression abs(const Expression& e);

// Integer division truncating toward zero; unfolded "idiv"(a, b) unless both are integers or
// b is 1 or a is 0. A divisor 0 never raises.
Expression div(const Expression& a, const Expression& b);
// a - div(a, b) * b: the remainder with the sign of a; a itself for b = 0.
Expression mod(const Expression& a, const Expression& b);
// Ceiling division of a size by a positive count. Assumes a >= 0 and b > 0: the symbolic form
// idiv(a + b - 1, b) is wrong for a negative a.
Expression divide_ceil(const Expression& a, const Expression& b);

Symbol threadIdx_x();
Symbol threadIdx_y();
Symbol threadIdx_z();
Symbol blockIdx_x();
Symbol blockIdx_y();
Symbol blockIdx_z();
Symbol blockDim_x();
Symbol blockDim_y();
Symbol blockDim_z();
Symbol gridDim_x();
Symbol gridDim_y();
Symbol gridDim_z();

// Whether s is one of the twelve GPU index symbols.
bool is_nv(const Symbol& s);

bool has_dynamic_sizeof(const Expression& e);

// Every product in e, e itself included.
ExpressionSet muls(const Expression& e);

// For e affine in s (a*s + b): (s - b) div a; empty otherwise or when a is 0.
Expression inverse(const Expression& e, const Symbol& s);

} // namespace symbolic
} // namespace velk
