/*
 * Implements the number kinds, their makers and the arithmetic over them. Constructors store a
 * value and set its hash, while the makers bring values into canonical form: fractions are
 * reduced, a denominator of 1 gives an Integer, and non-finite doubles become Infty or NaN
 * objects. Arithmetic settles special operands first, then doubles, and only then works on exact
 * numerators and denominators, handing the result back to a maker. The order of those tests
 * matters, because the exact helpers accept nothing but Integer and Rational.
 */
#include "symbolic/core/number.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace symcore {

namespace {

// Starts each kind's hash from its type code, so that equal payloads held by different kinds tend
// to hash differently.
std::size_t kind_seed(TypeID t) noexcept {
    std::size_t h = 0x51ed270b27a4f3c1ULL;
    hash_combine(h, static_cast<std::size_t>(t));
    return h;
}

// A single static 1 serves as the denominator of every Integer, which gives Exact a lasting
// address to point to and lets compare_num spot two Integers by pointer.
const integer_class& ic_one() {
    static const integer_class v(1);
    return v;
}

// Numerator and denominator of an exact number without copying.
struct Exact {
    // Both pointers are borrowed, so an Exact must not outlive the number it was taken from.
    const integer_class* p;
    const integer_class* q;
};

// Anything that is not an Integer is cast to Rational, so callers must have dealt with NaN,
// infinities and doubles beforehand.
Exact exact_parts(const Number& n) {
    if (n.get_type_code() == TypeID::Integer) return {&down_cast<Integer>(n).as_integer_class(), &ic_one()};
    const auto& r = down_cast<Rational>(n);
    return {&r.get_num(), &r.get_den()};
}

double to_double(const Number& n) {
    switch (n.get_type_code()) {
    case TypeID::Integer: return down_cast<Integer>(n).as_integer_class().to_double();
    case TypeID::Rational: {
        const auto& r = down_cast<Rational>(n);
        return ratio_to_double(r.get_num(), r.get_den());
    }
    case TypeID::RealDouble: return down_cast<RealDouble>(n).as_double();
    case TypeID::Infty: {
        int d = down_cast<Infty>(n).get_direction();
        // Complex infinity has no place on the real line, so it maps to a quiet NaN.
        if (d == 0) return std::numeric_limits<double>::quiet_NaN();
        return d > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

bool is_nan(const Number& n) { return n.get_type_code() == TypeID::NaN; }
bool is_infty(const Number& n) { return n.get_type_code() == TypeID::Infty; }
bool is_double(const Number& n) { return n.get_type_code() == TypeID::RealDouble; }

// Gives 0 for NaN and complex infinity as well as for zero, so callers rule out the cases they
// must tell apart first.
int sign_of(const Number& n) { return n.is_positive() ? 1 : (n.is_negative() ? -1 : 0); }

// Takes any sign, not just a unit: a product of directions can be passed straight in, and 0
// selects complex infinity.
RCP<const Number> infinity_of(int direction) {
    if (direction > 0) return infinity();
    if (direction < 0) return negative_infinity();
    return complex_infinity();
}

// Exact comparison of p/q (q > 0) with a finite double.
int compare_exact_double(const Exact& x, double d) {
    double r = ratio_to_double(*x.p, *x.q);  // monotone, so a strict difference is decisive
    if (r < d) return -1;
    if (r > d) return 1;
    // A tiny non-zero fraction can round to 0.0, so the numerator's sign decides here.
    if (d == 0.0) return x.p->sign();
    int k = 0;
    double f = std::frexp(d, &k);  // d = f * 2^k, 0.5 <= |f| < 1
    // Scaling by 2^53 turns the fraction into an integer without loss, so d equals m * 2^e
    // exactly. For d = 0.5, f is 0.5 and k is 0, giving m = 2^52 and e = -53.
    integer_class m(static_cast<long long>(std::ldexp(f, 53)));
    int e = k - 53;
    // Compares p with q * m * 2^e, moving a negative power to the left side to stay in integers.
    // With 1/2 against 0.5 both sides become 2^53, so the result is 0.
    integer_class lhs = *x.p, rhs = *x.q * m;
    if (e >= 0) {
        rhs = rhs * pow(integer_class(2), static_cast<unsigned long>(e));
    } else {
        lhs = lhs * pow(integer_class(2), static_cast<unsigned long>(-e));
    }
    return compare(lhs, rhs);
}

} // namespace

// ---- Integer ----

Integer::Integer(integer_class v) : Number(type_code_id), value_(std::move(v)) {
    std::size_t h = kind_seed(type_code_id);
    hash_combine(h, value_.hash());
    set_hash(h);
}

long long Integer::as_int() const {
    if (!value_.fits_int64()) throw SymbolicException("as_int: Integer larger than int");
    return value_.get_int64();
}

unsigned long long Integer::as_uint() const {
    // The sign is tested first so that a negative value gets its own message rather than the range
    // one.
    if (value_.sign() < 0) throw SymbolicException("as_uint: negative Integer");
    if (!value_.fits_uint64()) throw SymbolicException("as_uint: Integer larger than uint");
    return value_.get_uint64();
}

// The range check comes first, so a value too large for 64 bits is simply not one.
bool Integer::is_one() const { return value_.fits_int64() && value_.get_int64() == 1; }
bool Integer::is_minus_one() const { return value_.fits_int64() && value_.get_int64() == -1; }

bool Integer::equals_same(const Basic& o) const {
    return value_ == down_cast<Integer>(o).value_;
}

int Integer::compare_same(const Basic& o) const {
    return symcore::compare(value_, down_cast<Integer>(o).value_);
}

// ---- Rational ----

Rational::Rational(integer_class num, integer_class den)
    : Number(type_code_id), num_(std::move(num)), den_(std::move(den)) {
    std::size_t h = kind_seed(type_code_id);
    hash_combine(h, num_.hash());
    hash_combine(h, den_.hash());
    set_hash(h);
}

// Comparing the parts is enough only because fractions are stored reduced; an unreduced 2/4 would
// not equal 1/2.
bool Rational::equals_same(const Basic& o) const {
    const auto& r = down_cast<Rational>(o);
    return num_ == r.num_ && den_ == r.den_;
}

int Rational::compare_same(const Basic& o) const {
    const auto& r = down_cast<Rational>(o);
    // Cross-multiplying keeps the order because both denominators are positive: 1/2 against 2/3
    // compares 3 with 4.
    return symcore::compare(num_ * r.den_, r.num_ * den_);
}

// ---- RealDouble ----

RealDouble::RealDouble(double v) : Number(type_code_id), value_(v == 0.0 ? 0.0 : v) {
    // The initializer has already turned -0.0 into 0.0. The two compare equal but differ in their
    // bits, and equal values must hash alike.
    std::uint64_t bits;
    std::memcpy(&bits, &value_, sizeof bits);
    // One bit pattern stands in for every NaN payload, matching equals_same, which treats all NaNs
    // as equal.
    if (std::isnan(value_)) bits = 0x7ff8000000000000ULL;
    std::size_t h = kind_seed(type_code_id);
    hash_combine(h, static_cast<std::size_t>(bits));
    set_hash(h);
}

bool RealDouble::equals_same(const Basic& o) const {
    double w = down_cast<RealDouble>(o).value_;
    return value_ == w || (std::isnan(value_) && std::isnan(w));
}

int RealDouble::compare_same(const Basic& o) const {
    double w = down_cast<RealDouble>(o).value_;
    // A NaN payload cannot come from real_double(); order it last to keep the order total.
    bool a_nan = std::isnan(value_), b_nan = std::isnan(w);
    if (a_nan || b_nan) return (a_nan > b_nan) - (a_nan < b_nan);
    return (value_ > w) - (value_ < w);
}

// ---- Infty ----

Infty::Infty(int direction) : Number(type_code_id), direction_((direction > 0) - (direction < 0)) {
    std::size_t h = kind_seed(type_code_id);
    // The constructor reduces the direction to -1, 0 or 1, so adding 1 keeps the value
    // non-negative before the cast.
    hash_combine(h, static_cast<std::size_t>(direction_ + 1));
    set_hash(h);
}

bool Infty::equals_same(const Basic& o) const { return direction_ == down_cast<Infty>(o).direction_; }

int Infty::compare_same(const Basic& o) const {
    int d = down_cast<Infty>(o).direction_;
    return (direction_ > d) - (direction_ < d);
}

// ---- NaN ----

NaN::NaN() : Number(type_code_id) { set_hash(kind_seed(type_code_id)); }

// Structurally every NaN is the same object value, as the total order requires; compare_num is
// where NaN counts as unordered.
bool NaN::equals_same(const Basic&) const { return true; }
int NaN::compare_same(const Basic&) const { return 0; }

// ---- Makers ----

namespace {
// Both ends are inclusive. The range must keep covering -1, 0 and 1, since minus_one(), zero() and
// one() index the table without a check.
constexpr long long kCacheLow = -64, kCacheHigh = 1024;

const std::array<RCP<const Integer>, kCacheHigh - kCacheLow + 1>& small_integers() {
    // Filled once on the first call; value v sits at index v + 64, so 0 is at 64.
    static const auto table = [] {
        std::array<RCP<const Integer>, kCacheHigh - kCacheLow + 1> t;
        for (long long v = kCacheLow; v <= kCacheHigh; ++v) t[v - kCacheLow] = make_rcp<const Integer>(integer_class(v));
        return t;
    }();
    return table;
}
} // namespace

RCP<const Integer> integer(long long v) {
    if (v >= kCacheLow && v <= kCacheHigh) return small_integers()[v - kCacheLow];
    return make_rcp<const Integer>(integer_class(v));
}

RCP<const Integer> integer(integer_class v) {
    // Going through the other overload lets small results share the cached objects.
    if (v.fits_int64()) return integer(v.get_int64());
    return make_rcp<const Integer>(std::move(v));
}

RCP<const Number> rational(integer_class p, integer_class q) {
    // A zero denominator must be handled before the gcd and the divisions below.
    if (q.sign() == 0) {
        if (p.sign() == 0) return not_a_number();
        return complex_infinity();
    }
    // Moves the sign to the numerator, as comparisons rely on a positive denominator. For 6 and -4
    // this gives -6/4, which the gcd 2 then reduces to -3/2.
    if (q.sign() < 0) {
        p = -p;
        q = -q;
    }
    integer_class g = gcd(p, q);
    if (!(g.fits_int64() && g.get_int64() == 1)) {
        p = p / g;
        q = q / g;
    }
    // Also catches zero: 0/5 has gcd 5, becomes 0/1 and returns the Integer 0.
    if (q.fits_int64() && q.get_int64() == 1) return integer(std::move(p));
    return make_rcp<const Rational>(std::move(p), std::move(q));
}

RCP<const Number> real_double(double v) {
    // Keeps non-finite values out of RealDouble, so a double operation that overflows comes back
    // as an infinity object.
    if (std::isnan(v)) return not_a_number();
    if (std::isinf(v)) return v > 0 ? RCP<const Number>(infinity()) : RCP<const Number>(negative_infinity());
    return make_rcp<const RealDouble>(v);
}

const RCP<const Integer>& zero() { return small_integers()[0 - kCacheLow]; }
const RCP<const Integer>& one() { return small_integers()[1 - kCacheLow]; }
const RCP<const Integer>& minus_one() { return small_integers()[-1 - kCacheLow]; }

const RCP<const Infty>& infinity() {
    static const RCP<const Infty> v = make_rcp<const Infty>(1);
    return v;
}
const RCP<const Infty>& negative_infinity() {
    static const RCP<const Infty> v = make_rcp<const Infty>(-1);
    return v;
}
const RCP<const Infty>& complex_infinity() {
    static const RCP<const Infty> v = make_rcp<const Infty>(0);
    return v;
}
const RCP<const NaN>& not_a_number() {
    static const RCP<const NaN> v = make_rcp<const NaN>();
    return v;
}

// ---- Arithmetic ----

RCP<const Number> add_num(const Number& a, const Number& b) {
    TypeID ta = a.get_type_code(), tb = b.get_type_code();
    if (ta == TypeID::Integer && tb == TypeID::Integer)
        return integer(down_cast<Integer>(a).as_integer_class() + down_cast<Integer>(b).as_integer_class());
    if (is_nan(a) || is_nan(b)) return not_a_number();
    if (is_infty(a) || is_infty(b)) {
        if (is_infty(a) && is_infty(b)) {
            int da = down_cast<Infty>(a).get_direction(), db = down_cast<Infty>(b).get_direction();
            // Only infinities with the same non-zero direction add up; opposite ones, or any pair
            // with complex infinity, give NaN.
            if (da == 0 || db == 0 || da != db) return not_a_number();
            return infinity_of(da);
        }
        return infinity_of(down_cast<Infty>(is_infty(a) ? a : b).get_direction());
    }
    if (is_double(a) || is_double(b)) return real_double(to_double(a) + to_double(b));
    Exact x = exact_parts(a), y = exact_parts(b);
    // A shared denominator avoids the cross products; rational() still reduces, so 1/6 + 1/6 goes
    // from 2/6 to 1/3.
    if (x.q == y.q || *x.q == *y.q) return rational(*x.p + *y.p, *x.q);
    return rational(*x.p * *y.q + *y.p * *x.q, *x.q * *y.q);
}

RCP<const Number> mul_num(const Number& a, const Number& b) {
    TypeID ta = a.get_type_code(), tb = b.get_type_code();
    if (ta == TypeID::Integer && tb == TypeID::Integer)
        return integer(down_cast<Integer>(a).as_integer_class() * down_cast<Integer>(b).as_integer_class());
    // Must precede the infinity branch, where sign_of would give 0 for NaN and turn the product
    // into complex infinity.
    if (is_nan(a) || is_nan(b)) return not_a_number();
    if (is_infty(a) || is_infty(b)) {
        const Number& other = is_infty(a) ? b : a;
        if (other.is_zero()) return not_a_number();
        int da = down_cast<Infty>(is_infty(a) ? a : b).get_direction();
        int db = is_infty(other) ? down_cast<Infty>(other).get_direction() : sign_of(other);
        // Directions multiply like signs: infinity times -3 gives 1 * -1, negative infinity. A
        // complex infinity contributes 0, so the result stays complex infinity.
        return infinity_of(da * db);
    }
    if (is_double(a) || is_double(b)) return real_double(to_double(a) * to_double(b));
    Exact x = exact_parts(a), y = exact_parts(b);
    return rational(*x.p * *y.p, *x.q * *y.q);
}

RCP<const Number> neg_num(const Number& a) {
    switch (a.get_type_code()) {
    case TypeID::Integer: return integer(-down_cast<Integer>(a).as_integer_class());
    case TypeID::Rational: {
        const auto& r = down_cast<Rational>(a);
        // Changing the numerator's sign leaves the fraction reduced, so rational() can be
        // bypassed.
        return make_rcp<const Rational>(-r.get_num(), r.get_den());
    }
    case TypeID::RealDouble: return real_double(-down_cast<RealDouble>(a).as_double());
    case TypeID::Infty: return infinity_of(-down_cast<Infty>(a).get_direction());
    default: return not_a_number();
    }
}

RCP<const Number> div_num(const Number& a, const Number& b) {
    if (is_nan(a) || is_nan(b)) return not_a_number();
    // Tested before the infinities, so infinity over zero gives complex infinity. A double 0.0
    // divisor counts as zero too.
    if (b.is_zero()) return a.is_zero() ? RCP<const Number>(not_a_number()) : RCP<const Number>(complex_infinity());
    if (is_infty(b)) {
        if (is_infty(a)) return not_a_number();
        // The result is the exact Integer 0 even when the numerator is a double.
        return zero();
    }
    if (is_infty(a)) return infinity_of(down_cast<Infty>(a).get_direction() * sign_of(b));
    if (is_double(a) || is_double(b)) return real_double(to_double(a) / to_double(b));
    Exact x = exact_parts(a), y = exact_parts(b);
    // The new denominator may be negative, which rational() corrects: 1/2 over -3/4 gives 4/-6,
    // then -2/3.
    return rational(*x.p * *y.q, *x.q * *y.p);
}

int compare_num(const Number& a, const Number& b) {
    // kUnordered is positive, so callers must test for it before reading the result as a sign.
    if (is_nan(a) || is_nan(b)) return kUnordered;
    if (is_infty(a) || is_infty(b)) {
        // A finite operand stands as 0 between the two infinities. Complex infinity also has
        // direction 0, so it is rejected before the comparison.
        int da = is_infty(a) ? down_cast<Infty>(a).get_direction() : 0;
        int db = is_infty(b) ? down_cast<Infty>(b).get_direction() : 0;
        if ((is_infty(a) && da == 0) || (is_infty(b) && db == 0)) return kUnordered;
        return (da > db) - (da < db);
    }
    if (is_double(a) && is_double(b)) {
        double x = down_cast<RealDouble>(a).as_double(), y = down_cast<RealDouble>(b).as_double();
        if (std::isnan(x) || std::isnan(y)) return kUnordered;
        return (x > y) - (x < y);
    }
    if (is_double(a) || is_double(b)) {
        double d = to_double(is_double(a) ? a : b);
        if (std::isnan(d)) return kUnordered;
        // The helper takes the exact number first, so the sign is flipped when the double was the
        // left operand.
        int c = compare_exact_double(exact_parts(is_double(a) ? b : a), d);
        return is_double(a) ? -c : c;
    }
    Exact x = exact_parts(a), y = exact_parts(b);
    // Two Integers share the same denominator object, so this pointer test spares them the
    // multiplications.
    if (x.q == y.q) return compare(*x.p, *y.p);
    return compare(*x.p * *y.q, *y.p * *x.q);
}

} // namespace symcore
