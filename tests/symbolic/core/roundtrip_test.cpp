#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

// Seeded random expressions over every kind the printer and the parser share.
class ExpressionGenerator {
public:
    explicit ExpressionGenerator(std::uint64_t seed) : rng_(seed) {}

    RCP<const Basic> any(int depth) { return pick(4) == 0 ? RCP<const Basic>(condition(depth)) : expr(depth); }

private:
    std::mt19937_64 rng_;

    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    long long range(long long lo, long long hi) { return lo + static_cast<long long>(rng_() % (hi - lo + 1)); }

    RCP<const Basic> number() {
        switch (pick(8)) {
        case 0: {
            std::string digits = pick(2) ? "-" : "";
            digits += std::to_string(range(1, 9));
            for (int i = range(10, 40); i > 0; --i) digits += std::to_string(range(0, 9));
            return integer(integer_class::from_string(digits));
        }
        case 1:
        case 2: return rational(range(-50, 50), range(1, 12));
        case 3: {
            static const double nice[] = {0.5, -2.5, 0.1, 1e300, -1e-300, 5e-324, 3.0, 1e22, 123456.789, -7.25};
            return real_double(nice[pick(10)]);
        }
        case 4: {
            double v;
            do v = std::bit_cast<double>(rng_()); while (!std::isfinite(v));
            return real_double(v);
        }
        case 5:
            if (pick(4) == 0) {
                switch (pick(3)) {
                case 0: return infinity();
                case 1: return negative_infinity();
                default: return complex_infinity();
                }
            }
            [[fallthrough]];
        default: return integer(range(-20, 20));
        }
    }

    RCP<const Basic> atom() {
        static const char* names[] = {"i", "j", "k", "n", "N", "M", "x", "threadIdx.x", "$t", "\xce\xb1", "e", "I"};
        if (pick(5) < 3) return symbol(names[pick(12)]);
        return number();
    }

    vec_basic list(int depth, int lo, int hi) {
        vec_basic v;
        for (int i = range(lo, hi); i > 0; --i) v.push_back(expr(depth - 1));
        return v;
    }

    RCP<const Basic> expr(int depth) {
        if (depth <= 0 || pick(5) == 0) return atom();
        switch (pick(14)) {
        case 0:
        case 1: return add(list(depth, 2, 4));
        case 2: return sub(expr(depth - 1), expr(depth - 1));
        case 3:
        case 4: return mul(list(depth, 2, 3));
        case 5: return div(expr(depth - 1), expr(depth - 1));
        case 6: {
            RCP<const Basic> exponent;
            switch (pick(4)) {
            case 0: exponent = integer(range(-3, 4)); break;
            case 1: exponent = rational(range(-5, 5), range(2, 4)); break;
            case 2: exponent = atom(); break;
            default: exponent = expr(depth - 1); break;
            }
            return pow(expr(depth - 1), exponent);
        }
        case 7: return neg(expr(depth - 1));
        case 8: return pick(2) ? max(list(depth, 1, 4)) : min(list(depth, 1, 4));
        case 9: {
            static const char* names[] = {"f", "g", "idiv", "zext_i64", "sizeof"};
            int k = pick(5);
            return function_symbol(names[k], k == 4 ? vec_basic{} : list(depth, 0, 3));
        }
        case 10:
            switch (pick(3)) {
            case 0: return abs(expr(depth - 1));
            case 1: return ceiling(expr(depth - 1));
            default: return truncate(expr(depth - 1));
            }
        case 11: return mul(expr(depth - 1), condition(depth - 1));
        default: return atom();
        }
    }

    RCP<const Boolean> condition(int depth) {
        if (depth <= 0) return boolean(pick(2) == 0);
        switch (pick(7)) {
        case 0:
        case 1:
        case 2: {
            auto a = pick(6) == 0 ? RCP<const Basic>(condition(depth - 1)) : expr(depth - 1);
            auto b = expr(depth - 1);
            switch (pick(6)) {
            case 0: return Lt(a, b);
            case 1: return Le(a, b);
            case 2: return Gt(a, b);
            case 3: return Ge(a, b);
            case 4: return Eq(a, b);
            default: return Ne(a, b);
            }
        }
        case 3: {
            set_boolean s;
            for (int i = range(2, 3); i > 0; --i) s.insert(condition(depth - 1));
            return pick(2) ? logical_and(s) : logical_or(s);
        }
        case 4: return logical_not(condition(depth - 1));
        case 5: return logical_xor({condition(depth - 1), condition(depth - 1)});
        default: return boolean(pick(2) == 0);
        }
    }
};

bool has_nan(const Basic& e) {
    if (is_a<NaN>(e)) return true;
    for (const auto& a : e.get_args())
        if (has_nan(*a)) return true;
    return false;
}

::testing::AssertionResult round_trips(const RCP<const Basic>& e) {
    std::string text = str(*e);
    RCP<const Basic> back;
    try {
        back = parse(text);
    } catch (const ParseError& err) {
        return ::testing::AssertionFailure() << text << ": " << err.what();
    }
    if (!eq(*e, *back)) return ::testing::AssertionFailure() << text << " reads back as " << str(*back);
    return ::testing::AssertionSuccess();
}

TEST(RoundTrip, TrickyShapes) {
    auto a = symbol("a"), b = symbol("b"), x = symbol("x"), n = symbol("n");
    auto two = integer(2);
    const std::vector<RCP<const Basic>> cases = {
        add({mul(real_double(2.0), a), neg(a), b}),  // a double coefficient that became 1.0
        mul(real_double(1.0), x),
        add(b, mul(real_double(-1.0), a)),
        rational(1, pow(integer_class(7), 400000)),  // beyond the size up to which powers fold
        mul(rational(-3, pow(integer_class(2), 1100000)), x),
        pow(integer(-2), rational(1, 2)),
        mul(two, pow(two, rational(1, 2))),
        pow(x, real_double(-2.5)),
        pow(x, rational(-3, 2)),
        pow(pow(x, a), b),
        pow(x, pow(a, b)),
        pow(div(a, b), x),
        div(integer(-1), mul(a, x)),
        Eq(Lt(a, b), Lt(b, a)),
        Lt(Le(a, b), x),
        mul(n, logical_and({Lt(a, b), Lt(b, x)})),
        mul(n, Eq(a, b)),
        add(n, mul(two, boolean_true())),
        mul(negative_infinity(), x),
        add(x, complex_infinity()),
        function_symbol("f", {Lt(a, b), max({a, b})}),
    };
    for (const auto& e : cases) EXPECT_TRUE(round_trips(e));
}

TEST(RoundTrip, ParseOfPrintGivesAnEqualExpression) {
    ExpressionGenerator gen(20240611);
    int checked = 0, failures = 0;
    for (int i = 0; i < 4000 && failures < 10; ++i) {
        RCP<const Basic> e;
        try {
            e = gen.any(4);
        } catch (const SymbolicException&) {
            continue;  // e.g. comparing two boolean constants
        }
        if (has_nan(*e)) continue;  // "nan" reads back as a symbol by design
        ++checked;
        std::string text = str(*e);
        EXPECT_EQ(str(*e), text) << "printing is not deterministic";
        RCP<const Basic> back;
        try {
            back = parse(text);
        } catch (const ParseError& err) {
            ADD_FAILURE() << "case " << i << ": " << text << "\n  " << err.what();
            ++failures;
            continue;
        }
        if (!eq(*e, *back)) {
            ADD_FAILURE() << "case " << i << ": " << text << "\n  reads back as " << str(*back);
            ++failures;
            continue;
        }
        EXPECT_EQ(str(*back), text);
    }
    EXPECT_GT(checked, 3000);
}

} // namespace
