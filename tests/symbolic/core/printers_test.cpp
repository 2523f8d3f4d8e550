#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbolic/core/symcore.h"

using namespace symcore;

namespace {

RCP<const Basic> S(const char* name) { return symbol(name); }
RCP<const Basic> I(long long v) { return integer(v); }
RCP<const Basic> Q(long long p, long long q) { return rational(p, q); }
RCP<const Basic> D(double v) { return real_double(v); }

struct PrintCase {
    RCP<const Basic> expr;
    std::string text;
};

template <class Printer>
void expect_texts(const std::vector<PrintCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Printer p;
        EXPECT_EQ(p.apply(c.expr), c.text);
    }
}

// Argument lists of n-ary kinds follow the canonical order, whatever it is.
std::string args_text(const RCP<const Basic>& e) {
    std::string out;
    for (const auto& a : e->get_args()) out += (out.empty() ? "" : ", ") + str(*a);
    return out;
}

TEST(StrPrinter, Numbers) {
    expect_texts<StrPrinter>({
        {I(42), "42"},
        {I(-7), "-7"},
        {integer(integer_class::from_string("-123456789012345678901234567890")),
         "-123456789012345678901234567890"},
        {Q(1, 2), "1/2"},
        {Q(-3, 4), "-3/4"},
        {D(2.5), "2.5"},
        {D(2.0), "2.0"},
        {D(-3.0), "-3.0"},
        {D(0.1), "0.1"},
        {D(0.30000000000000004), "0.30000000000000004"},
        {D(1e300), "1e+300"},
        {D(1e22), "1e+22"},
        {D(5e-324), "5e-324"},
        {D(123456.789), "123456.789"},
        {infinity(), "oo"},
        {negative_infinity(), "-oo"},
        {complex_infinity(), "zoo"},
        {not_a_number(), "nan"},
    });
}

TEST(StrPrinter, Arithmetic) {
    auto a = S("a"), b = S("b"), x = S("x"), y = S("y"), z = S("z"), n = S("n"), N = S("N");
    auto i = S("i"), j = S("j");
    expect_texts<StrPrinter>({
        {add(N, I(-1)), "-1 + N"},
        {sub(i, j), "i - j"},
        {add(i, j), "i + j"},
        {sub(neg(i), j), "-i - j"},
        {sub(I(1), mul(I(2), x)), "1 - 2*x"},
        {mul(I(2), i), "2*i"},
        {neg(n), "-n"},
        {mul(I(-3), mul(x, y)), "-3*x*y"},
        {div(x, y), "x/y"},
        {div(x, mul(y, z)), "x/(y*z)"},
        {div(mul(I(2), x), pow(y, I(2))), "2*x/y**2"},
        {div(I(-1), mul(y, z)), "-1/(y*z)"},
        {div(x, add(a, b)), "x/(a + b)"},
        {mul(Q(1, 2), n), "(1/2)*n"},
        {mul(Q(-3, 2), n), "(-3/2)*n"},
        {add(I(1), mul(Q(-1, 2), n)), "1 - (1/2)*n"},
        {mul(D(2.5), x), "2.5*x"},
        {mul(I(2), add(a, b)), "2*(a + b)"},
        {pow(add(a, b), I(2)), "(a + b)**2"},
        {pow(a, b), "a**b"},
        {pow(I(-2), x), "(-2)**x"},
        {pow(Q(1, 2), x), "(1/2)**x"},
        {pow(x, Q(1, 2)), "x**(1/2)"},
        {pow(x, I(-1)), "1/x"},
        {pow(x, I(-2)), "1/x**2"},
        {pow(x, Q(-1, 2)), "1/x**(1/2)"},
        {pow(add(a, b), I(-1)), "1/(a + b)"},
        {pow(x, neg(y)), "x**(-y)"},
        {pow(x, add(y, I(1))), "x**(1 + y)"},
        {pow(pow(x, y), z), "(x**y)**z"},
        {pow(x, pow(y, z)), "x**(y**z)"},
        {mul(I(2), pow(x, I(3))), "2*x**3"},
        {mul(negative_infinity(), x), "-oo*x"},
    });
}

TEST(StrPrinter, FunctionsRelationsAndLogic) {
    auto a = S("a"), b = S("b"), c = S("c"), x = S("x"), n = S("n");
    auto lt = Lt(a, b);
    auto both = logical_and({Lt(a, b), Lt(b, c)});
    auto either = logical_or({Lt(a, b), Lt(b, c)});
    auto mx = max({a, b, c});
    auto xr = logical_xor({Lt(a, b), Lt(b, c)});
    expect_texts<StrPrinter>({
        {function_symbol("f", {x, add(x, I(1))}), "f(x, 1 + x)"},
        {function_symbol("sizeof", {}), "sizeof()"},
        {mx, "max(" + args_text(mx) + ")"},
        {min({a, b}), "min(" + args_text(min({a, b})) + ")"},
        {abs(x), "abs(x)"},
        {ceiling(div(x, I(2))), "ceiling((1/2)*x)"},
        {truncate(x), "truncate(x)"},
        {Lt(a, b), "a < b"},
        {Le(a, b), "a <= b"},
        {Gt(a, b), "b < a"},
        {Eq(a, b), "a == b"},
        {Ne(a, b), "a != b"},
        {Lt(add(a, I(1)), mul(I(2), b)), "1 + a < 2*b"},
        {Eq(lt, c), "(a < b) == c"},
        {boolean_true(), "True"},
        {boolean_false(), "False"},
        {both, "And(" + args_text(both) + ")"},
        {either, "Or(" + args_text(either) + ")"},
        {xr, "Xor(" + args_text(xr) + ")"},
        {logical_not(xr), "Not(Xor(" + args_text(xr) + "))"},
        {mul(I(2), lt), "2*(a < b)"},
        {mul(n, boolean_true()), "n*True"},
    });
}

TEST(CodePrinter, DiffersFromTheStringForm) {
    auto a = S("a"), b = S("b"), c = S("c"), d = S("d"), x = S("x"), n = S("n");
    auto mx = max({a, b, c});
    auto mn = min({a, b, c, d});
    auto m = mn->get_args();
    expect_texts<CodePrinter>({
        {Q(1, 2), "1.0/2.0"},
        {mul(Q(1, 2), n), "(1.0/2.0)*n"},
        {not_a_number(), "NAN"},
        {max({a, b}), "fmax(" + args_text(max({a, b})) + ")"},
        {mx, "fmax(" + str(*mx->get_args()[0]) + ", fmax(" + str(*mx->get_args()[1]) + ", " +
                 str(*mx->get_args()[2]) + "))"},
        {mn, "fmin(" + str(*m[0]) + ", fmin(" + str(*m[1]) + ", fmin(" + str(*m[2]) + ", " + str(*m[3]) + ")))"},
        {add(x, max({a, b})), "x + fmax(" + args_text(max({a, b})) + ")"},
        {abs(x), "fabs(x)"},
        {ceiling(x), "ceil(x)"},
        {truncate(x), "trunc(x)"},
        {infinity(), "oo"},
        {negative_infinity(), "-oo"},
        {add(I(-1), x), "-1 + x"},
        {Lt(a, b), "a < b"},
        // A negation's argument is always in the string form.
        {logical_not(logical_xor({Lt(max({a, b}), c), Lt(b, c)})),
         "Not(" + logical_xor({Lt(max({a, b}), c), Lt(b, c)})->__str__() + ")"},
    });
    CodePrinter p;
    EXPECT_THROW(p.apply(complex_infinity()), NotSupportedError);
    EXPECT_THROW(p.apply(add(x, logical_xor({Lt(a, b), Lt(b, c)}))), NotSupportedError);
    try {
        p.apply(complex_infinity());
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Not supported");
    }
}

// A printer derived the way the system's printers are: its overrides must take effect at
// every depth, and products and quotients must send their powers through _print_pow.
class TaggingPrinter : public BaseVisitor<TaggingPrinter, CodePrinter> {
public:
    using CodePrinter::bvisit;
    void bvisit(const Symbol& x) { str_ = "S_" + x.get_name(); }
    void bvisit(const BooleanAtom& x) { str_ = x.get_val() ? "true" : "false"; }

protected:
    void _print_pow(std::ostringstream& o, const RCP<const Basic>& base, const RCP<const Basic>& exp) override {
        o << "pw(" << apply(base) << ", " << apply(exp) << ")";
    }
};

TEST(CodePrinter, DerivedPrinterHooks) {
    auto x = S("x"), y = S("y"), a = S("a"), b = S("b");
    expect_texts<TaggingPrinter>({
        {x, "S_x"},
        {add(x, I(1)), "1 + S_x"},
        {pow(x, I(3)), "pw(S_x, 3)"},
        {pow(x, I(-3)), "pw(S_x, -3)"},
        {mul(I(2), pow(x, I(3))), "2*pw(S_x, 3)"},
        {div(y, pow(x, I(3))), "S_y/pw(S_x, 3)"},
        {div(y, mul(x, a)), "S_y/(S_a*S_x)"},
        {div(y, x), "S_y/S_x"},
        {function_symbol("f", {pow(x, I(2))}), "f(pw(S_x, 2))"},
        {mul(I(2), max({a, b})), "2*fmax(S_a, S_b)"},
        {logical_and({Lt(a, b), Lt(x, y)}), "And(S_a < S_b, S_x < S_y)"},
        {mul(x, boolean_true()), "S_x*true"},
    });
}

TEST(StrPrinter, DefaultStringForm) {
    auto e = add(mul(I(2), S("i")), I(1));
    EXPECT_EQ(e->__str__(), "1 + 2*i");
    EXPECT_EQ(str(*e), "1 + 2*i");
}

} // namespace
