#pragma once

// Arbitrary-precision integer with a 64-bit fast path (GMP beyond it).

#include <cstdint>
#include <memory>
#include <string>

namespace symcore {

class integer_class {
public:
    integer_class() noexcept = default;
    integer_class(long long v) noexcept : small_(v) {}  // NOLINT: implicit on purpose
    // Decimal text with an optional leading '-'; throws ParseError on anything else.
    static integer_class from_string(const std::string& decimal);
    integer_class(const integer_class& o);
    integer_class(integer_class&& o) noexcept;
    integer_class& operator=(const integer_class& o);
    integer_class& operator=(integer_class&& o) noexcept;
    ~integer_class();

    bool fits_int64() const noexcept { return !big_; }
    long long get_int64() const noexcept { return small_; }  // valid when fits_int64()
    bool fits_uint64() const noexcept;
    unsigned long long get_uint64() const noexcept;          // valid when fits_uint64()
    int sign() const noexcept;
    double to_double() const noexcept;
    std::string to_string() const;
    std::size_t hash() const noexcept;  // equal values hash equally, whatever the representation
    std::size_t bit_length() const noexcept;  // bits of |value|; 0 for 0
    bool is_even() const noexcept;

    friend integer_class operator+(const integer_class& a, const integer_class& b);
    friend integer_class operator-(const integer_class& a, const integer_class& b);
    friend integer_class operator*(const integer_class& a, const integer_class& b);
    friend integer_class operator-(const integer_class& a);
    // Truncating division and its remainder (sign of the dividend); the divisor is not 0.
    friend integer_class operator/(const integer_class& a, const integer_class& b);
    friend integer_class operator%(const integer_class& a, const integer_class& b);
    friend int compare(const integer_class& a, const integer_class& b) noexcept;
    friend bool operator==(const integer_class& a, const integer_class& b) noexcept { return compare(a, b) == 0; }
    friend bool operator<(const integer_class& a, const integer_class& b) noexcept { return compare(a, b) < 0; }
    friend integer_class gcd(const integer_class& a, const integer_class& b);  // non-negative
    friend integer_class abs(const integer_class& a);
    // a**e for e >= 0.
    friend integer_class pow(const integer_class& a, unsigned long e);
    // The n-th root of a >= 0 when it is exact (n >= 1); false otherwise.
    friend bool exact_root(const integer_class& a, unsigned long n, integer_class& root);
    // p/q as a double for q > 0; monotone in p/q, so comparisons against doubles stay sound.
    friend double ratio_to_double(const integer_class& p, const integer_class& q) noexcept;

private:
    friend struct IntegerAccess;     // conversions to and from GMP inside the implementation
    struct Big;                      // GMP value; present only when the value exceeds int64
    struct BigDeleter {              // defined where Big is complete
        void operator()(Big* b) const noexcept;
    };
    long long small_ = 0;
    std::unique_ptr<Big, BigDeleter> big_;
    void normalize();                // moves a big value that fits back to the fast path
};

// Visible to qualified and member-scope calls too, not only through argument lookup.
integer_class operator+(const integer_class& a, const integer_class& b);
integer_class operator-(const integer_class& a, const integer_class& b);
integer_class operator*(const integer_class& a, const integer_class& b);
integer_class operator-(const integer_class& a);
integer_class operator/(const integer_class& a, const integer_class& b);
integer_class operator%(const integer_class& a, const integer_class& b);
int compare(const integer_class& a, const integer_class& b) noexcept;
integer_class gcd(const integer_class& a, const integer_class& b);
integer_class abs(const integer_class& a);
integer_class pow(const integer_class& a, unsigned long e);
bool exact_root(const integer_class& a, unsigned long n, integer_class& root);
double ratio_to_double(const integer_class& p, const integer_class& q) noexcept;

} // namespace symcore
