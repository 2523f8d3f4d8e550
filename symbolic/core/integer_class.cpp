/*
 * Implements exact integers that stay in a long long while values fit and move to a GMP mpz when
 * they do not; a null big_ marks the small form. The arithmetic operators use the machine
 * operation unless it would overflow. Otherwise they wrap the operands in MpzView, let GMP compute
 * into a fresh mpz_t and hand that to IntegerAccess::take, whose normalize() call picks the form
 * of the result. compare, hash and the moves depend on that choice being unique, so a new way of
 * filling big_ must go through normalize() as well.
 */
#include "symbolic/core/integer_class.h"

#include <gmp.h>

#include <climits>
#include <cmath>

#include "symbolic/core/basic.h"

namespace symcore {

// Values outside int64 live in an mpz; normalize() keeps every value that fits on the
// fast path, so equal values always share one representation.
struct integer_class::Big {
    mpz_t v;
    Big() { mpz_init(v); }
    Big(const Big& o) { mpz_init_set(v, o.v); }
    Big& operator=(const Big&) = delete;
    ~Big() { mpz_clear(v); }
};

void integer_class::BigDeleter::operator()(Big* b) const noexcept { delete b; }

namespace {

static_assert(sizeof(long) == 8, "the fast path assumes 64-bit long for mpz_*_si");

// An mpz view of either representation; small values are copied into local storage.
class MpzView {
public:
    // A view of a big value borrows the operand's mpz, so the operand must stay alive and
    // unchanged while the view is used. tmp_ is initialised only for a small value, and owned_
    // records that so the destructor clears it just then.
    explicit MpzView(const integer_class& a, const mpz_t* big) {
        if (big) {
            ptr_ = big;
        } else {
            mpz_init_set_si(tmp_, static_cast<long>(a.get_int64()));
            owned_ = true;
            ptr_ = &tmp_;
        }
    }
    ~MpzView() { if (owned_) mpz_clear(tmp_); }
    MpzView(const MpzView&) = delete;
    MpzView& operator=(const MpzView&) = delete;
    const __mpz_struct* get() const { return *ptr_; }
private:
    mpz_t tmp_;
    const mpz_t* ptr_ = nullptr;
    bool owned_ = false;
};

std::size_t mix64(std::uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

// Negating after the cast to unsigned gives 2^63 for LLONG_MIN, where -v would overflow.
unsigned long long magnitude(long long v) noexcept {
    return v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

} // namespace

// Helpers with access to the private representation.
struct IntegerAccess {
    static const mpz_t* big(const integer_class& a) { return a.big_ ? &a.big_->v : nullptr; }
    static integer_class from_mpz(const mpz_t v) {
        integer_class r;
        r.big_.reset(new integer_class::Big());
        mpz_set(r.big_->v, v);
        r.normalize();
        return r;
    }
    // Takes ownership of an initialised mpz (clears it).
    static integer_class take(mpz_t v) {
        integer_class r = from_mpz(v);
        // An mpz_t parameter is a pointer, so this clears the caller's variable, which must not be
        // used or cleared again afterwards.
        mpz_clear(v);
        return r;
    }
};

namespace {
#define SYMCORE_VIEW(name, x) MpzView name(x, IntegerAccess::big(x))
} // namespace

integer_class::integer_class(const integer_class& o)
    : small_(o.small_), big_(o.big_ ? new Big(*o.big_) : nullptr) {}

// A moved-from big value reads as 0, because normalize() keeps small_ at 0 beside a big_.
integer_class::integer_class(integer_class&& o) noexcept : small_(o.small_), big_(std::move(o.big_)) {}

integer_class& integer_class::operator=(const integer_class& o) {
    if (this != &o) {
        small_ = o.small_;
        big_.reset(o.big_ ? new Big(*o.big_) : nullptr);
    }
    return *this;
}

integer_class& integer_class::operator=(integer_class&& o) noexcept {
    small_ = o.small_;
    big_ = std::move(o.big_);
    return *this;
}

integer_class::~integer_class() = default;

void integer_class::normalize() {
    if (big_ && mpz_fits_slong_p(big_->v)) {
        small_ = mpz_get_si(big_->v);
        big_.reset();
    } else if (big_) {
        small_ = 0;
    }
}

integer_class integer_class::from_string(const std::string& decimal) {
    std::size_t start = (!decimal.empty() && decimal[0] == '-') ? 1 : 0;
    if (decimal.size() == start) throw ParseError("invalid integer text '" + decimal + "'");
    for (std::size_t i = start; i < decimal.size(); ++i) {
        if (decimal[i] < '0' || decimal[i] > '9')
            throw ParseError("invalid integer text '" + decimal + "'");
    }
    // Eighteen digits reach at most 10^18 - 1, below 2^63, so v cannot overflow. Longer text goes
    // to GMP, and take() still brings it back to small_ if it fits.
    if (decimal.size() - start <= 18) {
        long long v = 0;
        for (std::size_t i = start; i < decimal.size(); ++i) v = v * 10 + (decimal[i] - '0');
        return integer_class(start ? -v : v);
    }
    mpz_t v;
    mpz_init_set_str(v, decimal.c_str(), 10);
    return IntegerAccess::take(v);
}

bool integer_class::fits_uint64() const noexcept {
    if (!big_) return small_ >= 0;
    // A positive big value is at least 2^63, so only those of exactly 64 bits pass; 2^64 needs 65
    // and fails.
    return mpz_sgn(big_->v) > 0 && mpz_sizeinbase(big_->v, 2) <= 64;
}

unsigned long long integer_class::get_uint64() const noexcept {
    if (!big_) return static_cast<unsigned long long>(small_);
    return static_cast<unsigned long long>(mpz_getlimbn(big_->v, 0));
}

int integer_class::sign() const noexcept {
    if (!big_) return (small_ > 0) - (small_ < 0);
    return mpz_sgn(big_->v);
}

double integer_class::to_double() const noexcept {
    return big_ ? mpz_get_d(big_->v) : static_cast<double>(small_);
}

std::string integer_class::to_string() const {
    if (!big_) return std::to_string(small_);
    // GMP wants room for the digits plus a sign and the terminator. The base-10 size can be one
    // too high, so the string is cut at the terminator afterwards.
    std::string s(mpz_sizeinbase(big_->v, 10) + 2, '\0');
    mpz_get_str(s.data(), 10, big_->v);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
}

std::size_t integer_class::hash() const noexcept {
    if (!big_) return mix64(static_cast<std::uint64_t>(small_));
    // The limbs hold only the magnitude, so the sign is mixed in to separate 2^64 from -2^64.
    std::size_t h = mix64(static_cast<std::uint64_t>(mpz_sgn(big_->v)));
    std::size_t n = mpz_size(big_->v);
    for (std::size_t i = 0; i < n; ++i) hash_combine(h, mix64(mpz_getlimbn(big_->v, i)));
    return h;
}

std::size_t integer_class::bit_length() const noexcept {
    if (!big_) {
        // __builtin_clzll is undefined for 0, hence the test. For -5 the magnitude is binary 101,
        // with 61 leading zeros, giving 3.
        unsigned long long m = magnitude(small_);
        return m == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(m));
    }
    return mpz_sizeinbase(big_->v, 2);
}

bool integer_class::is_even() const noexcept {
    return big_ ? mpz_even_p(big_->v) != 0 : (small_ & 1) == 0;
}

integer_class operator+(const integer_class& a, const integer_class& b) {
    long long r;
    // LLONG_MAX + 1 overflows and is redone in GMP as 2^63, while 2^63 + (-1) starts big and comes
    // back small through take().
    if (!a.big_ && !b.big_ && !__builtin_add_overflow(a.small_, b.small_, &r)) return integer_class(r);
    SYMCORE_VIEW(x, a);
    SYMCORE_VIEW(y, b);
    mpz_t z;
    mpz_init(z);
    mpz_add(z, x.get(), y.get());
    return IntegerAccess::take(z);
}

integer_class operator-(const integer_class& a, const integer_class& b) {
    long long r;
    if (!a.big_ && !b.big_ && !__builtin_sub_overflow(a.small_, b.small_, &r)) return integer_class(r);
    SYMCORE_VIEW(x, a);
    SYMCORE_VIEW(y, b);
    mpz_t z;
    mpz_init(z);
    mpz_sub(z, x.get(), y.get());
    return IntegerAccess::take(z);
}

integer_class operator*(const integer_class& a, const integer_class& b) {
    long long r;
    if (!a.big_ && !b.big_ && !__builtin_mul_overflow(a.small_, b.small_, &r)) return integer_class(r);
    SYMCORE_VIEW(x, a);
    SYMCORE_VIEW(y, b);
    mpz_t z;
    mpz_init(z);
    mpz_mul(z, x.get(), y.get());
    return IntegerAccess::take(z);
}

integer_class operator-(const integer_class& a) {
    if (!a.big_ && a.small_ != LLONG_MIN) return integer_class(-a.small_);
    SYMCORE_VIEW(x, a);
    mpz_t z;
    mpz_init(z);
    mpz_neg(z, x.get());
    return IntegerAccess::take(z);
}

integer_class operator/(const integer_class& a, const integer_class& b) {
    // LLONG_MIN / -1 is the one 64-bit quotient that overflows. Both paths truncate toward zero:
    // -7 / 2 gives -3, and the matching remainder is -1.
    if (!a.big_ && !b.big_ && !(a.small_ == LLONG_MIN && b.small_ == -1))
        return integer_class(a.small_ / b.small_);
    SYMCORE_VIEW(x, a);
    SYMCORE_VIEW(y, b);
    mpz_t z;
    mpz_init(z);
    mpz_tdiv_q(z, x.get(), y.get());
    return IntegerAccess::take(z);
}

integer_class operator%(const integer_class& a, const integer_class& b) {
    // The remainder by -1 is 0 whatever a holds; answering it directly avoids LLONG_MIN % -1,
    // which is undefined in C++.
    if (!a.big_ && !b.big_) return integer_class(b.small_ == -1 ? 0 : a.small_ % b.small_);
    SYMCORE_VIEW(x, a);
    SYMCORE_VIEW(y, b);
    mpz_t z;
    mpz_init(z);
    mpz_tdiv_r(z, x.get(), y.get());
    return IntegerAccess::take(z);
}

int compare(const integer_class& a, const integer_class& b) noexcept {
    if (!a.big_ && !b.big_) return (a.small_ > b.small_) - (a.small_ < b.small_);
    // A big value lies outside int64, so its sign decides against a small one.
    if (!b.big_) return mpz_sgn(a.big_->v);
    if (!a.big_) return -mpz_sgn(b.big_->v);
    int c = mpz_cmp(a.big_->v, b.big_->v);
    return (c > 0) - (c < 0);
}

integer_class gcd(const integer_class& a, const integer_class& b) {
    if (!a.big_ && !b.big_) {
        unsigned long long x = magnitude(a.small_), y = magnitude(b.small_);
        while (y != 0) {
            unsigned long long t = x % y;
            x = y;
            y = t;
        }
        // Two small operands can still give 2^63, as in gcd(LLONG_MIN, 0), which does not fit and
        // is recomputed by GMP.
        if (x <= static_cast<unsigned long long>(LLONG_MAX)) return integer_class(static_cast<long long>(x));
    }
    SYMCORE_VIEW(x, a);
    SYMCORE_VIEW(y, b);
    mpz_t z;
    mpz_init(z);
    mpz_gcd(z, x.get(), y.get());
    return IntegerAccess::take(z);
}

integer_class abs(const integer_class& a) {
    return a.sign() < 0 ? -a : a;
}

integer_class pow(const integer_class& a, unsigned long e) {
    if (!a.big_) {
        long long base = a.small_, result = 1;
        unsigned long k = e;
        bool ok = true;
        while (ok && k) {
            if (k & 1) ok = !__builtin_mul_overflow(result, base, &result);
            k >>= 1;
            // Squares only while bits remain, so an unneeded last square cannot force the slow
            // path. For 3**5, result becomes 3, base goes to 9 and then 81, and result ends at
            // 243.
            if (ok && k) ok = !__builtin_mul_overflow(base, base, &base);
        }
        if (ok) return integer_class(result);
    }
    SYMCORE_VIEW(x, a);
    mpz_t z;
    mpz_init(z);
    mpz_pow_ui(z, x.get(), e);
    return IntegerAccess::take(z);
}

bool exact_root(const integer_class& a, unsigned long n, integer_class& root) {
    if (a.sign() < 0 || n == 0) return false;
    if (n == 1) {
        root = a;
        return true;
    }
    SYMCORE_VIEW(x, a);
    mpz_t z;
    mpz_init(z);
    bool exact = mpz_root(z, x.get(), n) != 0;
    // root is written even when the root is inexact: a = 10 with n = 2 stores 3 and returns false.
    root = IntegerAccess::take(z);
    return exact;
}

double ratio_to_double(const integer_class& p, const integer_class& q) noexcept {
    constexpr long long kExact = 1LL << 53;
    // Below 2^53 both values convert exactly, so the division is the only rounding. q needs no
    // lower bound because it is positive.
    if (!p.big_ && !q.big_ && p.small_ > -kExact && p.small_ < kExact && q.small_ < kExact)
        return static_cast<double>(p.small_) / static_cast<double>(q.small_);
    SYMCORE_VIEW(x, p);
    SYMCORE_VIEW(y, q);
    mpq_t r;
    mpq_init(r);
    mpq_set_num(r, x.get());
    mpq_set_den(r, y.get());
    mpq_canonicalize(r);
    double d = mpq_get_d(r);
    mpq_clear(r);
    return d;
}

} // namespace symcore
