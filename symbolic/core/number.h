#pragma once

// Numbers: exact integers and rationals, doubles, the infinities and NaN,
// with arithmetic that keeps exactness where it can.

#include "symbolic/core/basic.h"
#include "symbolic/core/integer_class.h"

namespace symcore {

class Number : public Basic {
public:
    vec_basic get_args() const override { return {}; }
    virtual bool is_zero() const = 0;
    virtual bool is_one() const = 0;
    virtual bool is_minus_one() const = 0;
    virtual bool is_positive() const = 0;   // strictly
    virtual bool is_negative() const = 0;   // strictly
    virtual bool is_exact() const = 0;      // Integer and Rational

protected:
    using Basic::Basic;
};

class Integer final : public Number {
public:
    static constexpr TypeID type_code_id = TypeID::Integer;
    explicit Integer(integer_class v);
    const integer_class& as_integer_class() const noexcept { return value_; }
    // Checked conversions. as_int throws SymbolicException "as_int: Integer larger than int";
    // as_uint throws "as_uint: negative Integer" or "as_uint: Integer larger than uint".
    long long as_int() const;
    unsigned long long as_uint() const;
    bool is_zero() const override { return value_.sign() == 0; }
    bool is_one() const override;
    bool is_minus_one() const override;
    bool is_positive() const override { return value_.sign() > 0; }
    bool is_negative() const override { return value_.sign() < 0; }
    bool is_exact() const override { return true; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    integer_class value_;
};

// p/q in lowest terms with q > 1 (a rational with q == 1 is made an Integer).
class Rational final : public Number {
public:
    static constexpr TypeID type_code_id = TypeID::Rational;
    Rational(integer_class num, integer_class den);  // already reduced, den > 1
    const integer_class& get_num() const noexcept { return num_; }
    const integer_class& get_den() const noexcept { return den_; }
    bool is_zero() const override { return false; }
    bool is_one() const override { return false; }
    bool is_minus_one() const override { return false; }
    bool is_positive() const override { return num_.sign() > 0; }
    bool is_negative() const override { return num_.sign() < 0; }
    bool is_exact() const override { return true; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    integer_class num_, den_;
};

class RealDouble final : public Number {
public:
    static constexpr TypeID type_code_id = TypeID::RealDouble;
    explicit RealDouble(double v);
    double as_double() const noexcept { return value_; }
    bool is_zero() const override { return value_ == 0.0; }
    bool is_one() const override { return value_ == 1.0; }
    bool is_minus_one() const override { return value_ == -1.0; }
    bool is_positive() const override { return value_ > 0.0; }
    bool is_negative() const override { return value_ < 0.0; }
    bool is_exact() const override { return false; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    double value_;
};

// +oo (direction 1), -oo (direction -1) and complex infinity zoo (direction 0).
class Infty final : public Number {
public:
    static constexpr TypeID type_code_id = TypeID::Infty;
    explicit Infty(int direction);
    int get_direction() const noexcept { return direction_; }
    bool is_positive_infinity() const noexcept { return direction_ > 0; }
    bool is_negative_infinity() const noexcept { return direction_ < 0; }
    bool is_complex_infinity() const noexcept { return direction_ == 0; }
    bool is_zero() const override { return false; }
    bool is_one() const override { return false; }
    bool is_minus_one() const override { return false; }
    bool is_positive() const override { return direction_ > 0; }
    bool is_negative() const override { return direction_ < 0; }
    bool is_exact() const override { return false; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    int direction_;
};

class NaN final : public Number {
public:
    static constexpr TypeID type_code_id = TypeID::NaN;
    NaN();
    bool is_zero() const override { return false; }
    bool is_one() const override { return false; }
    bool is_minus_one() const override { return false; }
    bool is_positive() const override { return false; }
    bool is_negative() const override { return false; }
    bool is_exact() const override { return false; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
};

// Makers. The shared constants are built on first use.
RCP<const Integer> integer(long long v);
RCP<const Integer> integer(integer_class v);
// Reduced p/q; q == 1 gives an Integer; q == 0 gives complex infinity (p != 0) or NaN.
RCP<const Number> rational(integer_class p, integer_class q);
RCP<const Number> real_double(double v);   // a non-finite value gives the matching infinity or NaN
const RCP<const Integer>& zero();
const RCP<const Integer>& one();
const RCP<const Integer>& minus_one();
const RCP<const Infty>& infinity();
const RCP<const Infty>& negative_infinity();
const RCP<const Infty>& complex_infinity();
const RCP<const NaN>& not_a_number();

// Number arithmetic: 0*oo and oo + -oo give NaN, anything with NaN gives NaN,
// a double operand makes the result a double, division by exact 0 gives zoo (or NaN for 0/0).
RCP<const Number> add_num(const Number& a, const Number& b);
RCP<const Number> mul_num(const Number& a, const Number& b);
RCP<const Number> neg_num(const Number& a);
RCP<const Number> div_num(const Number& a, const Number& b);
// Value comparison of two numbers: -1, 0, 1; nullopt-like 2 when unordered (NaN, zoo).
int compare_num(const Number& a, const Number& b);
inline constexpr int kUnordered = 2;

} // namespace symcore
