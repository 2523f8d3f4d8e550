/*
 * Turns expression trees into text. apply() sends the printer through the node's accept(), the
 * bvisit overload for that kind leaves its text in str_, and apply() returns a copy. Nested calls
 * overwrite str_, so a composite visit must gather its pieces first and assign str_ last. Sums and
 * products both end in print_product(), which sorts factors above and below a fraction bar, while
 * precedence() decides where parentheses are needed. CodePrinter replaces the visits whose
 * spelling differs or that it refuses, and inherits the rest.
 */
#include "symbolic/core/printers.h"

#include <charconv>

#include "symbolic/core/add.h"
#include "symbolic/core/arithmetic.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/logic.h"
#include "symbolic/core/mul.h"
#include "symbolic/core/number.h"
#include "symbolic/core/pow.h"
#include "symbolic/core/symbol.h"

namespace symcore {

namespace {

bool is_exact_integer(const Basic& b, long long v) {
    if (!is_a<Integer>(b)) return false;
    const auto& i = down_cast<Integer>(b).as_integer_class();
    // The range test has to come first: an integer too large for 64 bits then simply compares
    // unequal and is never narrowed.
    return i.fits_int64() && i.get_int64() == v;
}

// Exponents that print as a quotient: exact negative numbers (x**-2 is 1/x**2).
bool is_negative_exact(const Basic& b) {
    return (is_a<Integer>(b) || is_a<Rational>(b)) && down_cast<Number>(b).is_negative();
}

std::string double_text(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null, so the end comes from res.ptr. It yields "2" for 2.0,
    // which gains ".0" below; "1e+300" is recognised by its 'e', and "inf" and "nan" by their 'n'.
    std::string s(buf, res.ptr);
    // Keep it recognisably a double so that it reads back as one, not as an integer.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

} // namespace

PrecedenceEnum precedence(const Basic& b) {
    switch (b.get_type_code()) {
    case TypeID::Add: return PrecedenceEnum::Add;
    case TypeID::Mul:
        // A negative coefficient puts a minus sign in front, so the whole text binds only as
        // tightly as a sum.
        return down_cast<Mul>(b).get_coef()->is_negative() ? PrecedenceEnum::Add : PrecedenceEnum::Mul;
    case TypeID::Pow:
        // x**-2 is printed as the quotient 1/x**2 and must rank as a product; as the base of
        // another power it therefore gets parentheses.
        return is_negative_exact(*down_cast<Pow>(b).get_exp()) ? PrecedenceEnum::Mul : PrecedenceEnum::Pow;
    case TypeID::Rational:
        // The text "p/q" contains a division, so even a positive rational is no atom: the exponent
        // in x**(1/2) is parenthesized.
        return down_cast<Number>(b).is_negative() ? PrecedenceEnum::Add : PrecedenceEnum::Mul;
    case TypeID::Integer:
    case TypeID::RealDouble:
    case TypeID::Infty:
        // A base of 2 stays bare, as in 2**x, but -2 ranks with sums and becomes (-2)**x.
        return down_cast<Number>(b).is_negative() ? PrecedenceEnum::Add : PrecedenceEnum::Atom;
    case TypeID::Equality:
    case TypeID::Unequality:
    case TypeID::LessThan:
    case TypeID::StrictLessThan: return PrecedenceEnum::Relational;
    // The remaining kinds are names, literals or calls that carry their own brackets, so they need
    // no more.
    default: return PrecedenceEnum::Atom;
    }
}

// ---- StrPrinter -------------------------------------------------------------------------

std::string StrPrinter::apply(const RCP<const Basic>& b) { return apply(*b); }

std::string StrPrinter::apply(const Basic& b) {
    b.accept(*this);
    return str_;
}

std::string StrPrinter::apply(const vec_basic& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += apply(*v[i]);
    }
    return out;
}

std::string StrPrinter::parenthesizeLT(const RCP<const Basic>& x, PrecedenceEnum level) {
    return precedence(*x) < level ? parenthesize(apply(x)) : apply(x);
}

std::string StrPrinter::parenthesizeLE(const RCP<const Basic>& x, PrecedenceEnum level) {
    return precedence(*x) <= level ? parenthesize(apply(x)) : apply(x);
}

std::string StrPrinter::parenthesize(const std::string& expr) { return "(" + expr + ")"; }

std::string StrPrinter::print_mul() { return "*"; }

bool StrPrinter::split_mul_coef() { return true; }

void StrPrinter::_print_pow(std::ostringstream& o, const RCP<const Basic>& base, const RCP<const Basic>& exp) {
    // A negative exponent is flipped and printed below "1/". The recursive call receives a
    // positive exponent, so it takes the plain branch: x**-2 becomes "1/" followed by "x**2".
    if (is_negative_exact(*exp)) {
        o << "1/";
        if (is_exact_integer(*exp, -1)) {
            // Products need parentheses here: 1/(x*y) without them would read as (1/x)*y.
            o << parenthesizeLE(base, PrecedenceEnum::Mul);
        } else {
            std::ostringstream den;
            _print_pow(den, base, neg_num(down_cast<Number>(*exp)));
            o << den.str();
        }
        return;
    }
    // Both sides parenthesize an equal precedence too, giving (a**b)**c and a**(b**c), so the text
    // does not depend on how the operator associates.
    o << parenthesizeLE(base, PrecedenceEnum::Pow) << "**" << parenthesizeLE(exp, PrecedenceEnum::Pow);
}

std::string StrPrinter::print_div(const std::string& num, const std::string& den, bool paren) {
    return num + "/" + (paren ? parenthesize(den) : den);
}

// coef * product of base**exp, with exact negative exponents below the fraction bar.
std::string StrPrinter::print_product(const RCP<const Number>& coef, const factor_list& factors) {
    // For coefficient 2 and factors x**1, y**-1, z**-2, num becomes {x} and den becomes {y, z**2},
    // which prints as "2*x/(y*z**2)".
    std::vector<std::string> num, den;
    for (const auto& [base, exp] : factors) {
        if (is_negative_exact(*exp)) {
            if (is_exact_integer(*exp, -1)) {
                den.push_back(parenthesizeLE(base, PrecedenceEnum::Mul));
            } else {
                std::ostringstream o;
                // Goes through the virtual hook with the sign already flipped, so an overriding
                // printer also shapes the powers below the bar.
                _print_pow(o, base, neg_num(down_cast<Number>(*exp)));
                den.push_back(o.str());
            }
        } else if (is_exact_integer(*exp, 1)) {
            num.push_back(parenthesizeLE(base, PrecedenceEnum::Mul));
        } else {
            std::ostringstream o;
            _print_pow(o, base, exp);
            num.push_back(o.str());
        }
    }
    // A rational coefficient keeps its parentheses so that "(1/2)*x" reads back as one product.
    auto coef_text = [&] {
        return is_a<Rational>(*coef) ? parenthesize(apply(*coef)) : apply(*coef);
    };
    std::string numer;
    bool one = is_exact_integer(*coef, 1), minus_one = is_exact_integer(*coef, -1);
    // With every factor below the bar something must still stand above it, so a coefficient of 1
    // or -1 is written out: "1/x", "-1/x".
    if (num.empty()) {
        numer = one ? "1" : minus_one ? "-1" : coef_text();
    } else {
        // A printer whose split_mul_coef() returns false falls to the next branch, where -1 is an
        // ordinary coefficient and the text starts with "-1" and the product operator.
        if (minus_one && split_mul_coef()) numer = "-";
        else if (!one) numer = coef_text() + print_mul();
        numer += join(num, print_mul());
    }
    if (den.empty()) return numer;
    // A lone denominator factor already has whatever parentheses it needs; several joined ones
    // need a common pair, or only the first would be divided by.
    return print_div(numer, join(den, print_mul()), den.size() > 1);
}

// A term of a sum with its coefficient: "2*x", "x/y", "(1/2)*n".
std::string StrPrinter::print_term(const RCP<const Number>& coef, const RCP<const Basic>& term) {
    if (is_a<Mul>(*term)) {
        const auto& m = down_cast<Mul>(*term);
        // The coefficient from the sum and the product's own are folded into one number, so only
        // one is ever printed.
        return print_product(mul_num(*coef, *m.get_coef()), m.get_dict());
    }
    if (is_a<Pow>(*term)) {
        const auto& p = down_cast<Pow>(*term);
        // Passing the power as a factor lets a negative exponent go below the bar: 2 times x**-1
        // prints as "2/x", not "2*1/x".
        return print_product(coef, {{p.get_base(), p.get_exp()}});
    }
    return print_product(coef, {{term, one()}});
}

void StrPrinter::bvisit(const Integer& x) { str_ = x.as_integer_class().to_string(); }

void StrPrinter::bvisit(const Rational& x) {
    str_ = x.get_num().to_string() + "/" + x.get_den().to_string();
}

void StrPrinter::bvisit(const RealDouble& x) { str_ = double_text(x.as_double()); }

void StrPrinter::bvisit(const Infty& x) {
    str_ = x.is_positive_infinity() ? "oo" : x.is_negative_infinity() ? "-oo" : "zoo";
}

void StrPrinter::bvisit(const NaN&) { str_ = "nan"; }

void StrPrinter::bvisit(const Symbol& x) { str_ = x.get_name(); }

void StrPrinter::bvisit(const Add& x) {
    std::string s;
    bool first = true;
    const auto& c = x.get_coef();
    // Only an exact integer 0 is dropped; while first is still true, the first term gets no
    // separator.
    if (!is_exact_integer(*c, 0)) {
        s = apply(*c);
        first = false;
    }
    for (const auto& [term, coef] : x.get_dict()) {
        if (coef->is_negative()) {
            // The sign moves into the separator and the term is printed with the negated
            // coefficient, giving "1 - 2*x" instead of "1 + -2*x". A leading negative term gets a
            // bare "-".
            s += first ? "-" : " - ";
            s += print_term(neg_num(*coef), term);
        } else {
            if (!first) s += " + ";
            s += print_term(coef, term);
        }
        first = false;
    }
    str_ = std::move(s);
}

void StrPrinter::bvisit(const Mul& x) { str_ = print_product(x.get_coef(), x.get_dict()); }

void StrPrinter::bvisit(const Pow& x) {
    std::ostringstream o;
    _print_pow(o, x.get_base(), x.get_exp());
    str_ = o.str();
}

void StrPrinter::bvisit(const FunctionSymbol& x) { str_ = x.get_name() + "(" + apply(x.get_vec()) + ")"; }
void StrPrinter::bvisit(const Max& x) { str_ = "max(" + apply(x.get_args()) + ")"; }
void StrPrinter::bvisit(const Min& x) { str_ = "min(" + apply(x.get_args()) + ")"; }
void StrPrinter::bvisit(const Abs& x) { str_ = "abs(" + apply(x.get_arg()) + ")"; }
void StrPrinter::bvisit(const Ceiling& x) { str_ = "ceiling(" + apply(x.get_arg()) + ")"; }
void StrPrinter::bvisit(const Truncate& x) { str_ = "truncate(" + apply(x.get_arg()) + ")"; }

void StrPrinter::bvisit(const BooleanAtom& x) { str_ = x.get_val() ? "True" : "False"; }

void StrPrinter::print_relation(const Relational& x, const char* op) {
    // The inclusive level puts parentheses around an operand that is itself a relation, as in "(a
    // < b) == c", so comparisons never chain.
    std::string lhs = parenthesizeLE(x.get_arg1(), PrecedenceEnum::Relational);
    std::string rhs = parenthesizeLE(x.get_arg2(), PrecedenceEnum::Relational);
    str_ = lhs + op + rhs;
}

void StrPrinter::bvisit(const Equality& x) { print_relation(x, " == "); }
void StrPrinter::bvisit(const Unequality& x) { print_relation(x, " != "); }
void StrPrinter::bvisit(const LessThan& x) { print_relation(x, " <= "); }
void StrPrinter::bvisit(const StrictLessThan& x) { print_relation(x, " < "); }

void StrPrinter::bvisit(const And& x) { str_ = "And(" + apply(x.get_args()) + ")"; }
void StrPrinter::bvisit(const Or& x) { str_ = "Or(" + apply(x.get_args()) + ")"; }
void StrPrinter::bvisit(const Xor& x) { str_ = "Xor(" + apply(x.get_args()) + ")"; }

// The argument of a negation is always in the default string form, whatever the printer.
void StrPrinter::bvisit(const Not& x) { str_ = "Not(" + x.get_arg()->__str__() + ")"; }

// ---- CodePrinter ------------------------------------------------------------------------

void CodePrinter::bvisit(const Rational& x) {
    // The ".0" suffixes force floating-point division in C-like output; 1/2 with integer literals
    // would truncate to 0.
    str_ = x.get_num().to_string() + ".0/" + x.get_den().to_string() + ".0";
}

void CodePrinter::bvisit(const NaN&) { str_ = "NAN"; }

void CodePrinter::bvisit(const Infty& x) {
    if (x.is_complex_infinity()) throw NotSupportedError();
    StrPrinter::bvisit(x);
}

// Two operands per call, nested to the right; the rest is rebuilt with the same maker, which
// gives back a lone remaining argument bare.
void CodePrinter::bvisit(const Max& x) {
    vec_basic args = x.get_args();
    if (args.size() == 1) {
        str_ = apply(args[0]);
        return;
    }
    std::string first = apply(args[0]);
    // The rebuilt remainder may fold to another kind, so it is dispatched through apply() instead
    // of calling this overload again. It has one argument fewer each time, which ends the
    // recursion.
    std::string rest = apply(max(vec_basic(args.begin() + 1, args.end())));
    str_ = "fmax(" + first + ", " + rest + ")";
}

void CodePrinter::bvisit(const Min& x) {
    vec_basic args = x.get_args();
    if (args.size() == 1) {
        str_ = apply(args[0]);
        return;
    }
    std::string first = apply(args[0]);
    // The same right-nested scheme as for Max, rebuilt with min() so that the remainder keeps its
    // meaning.
    std::string rest = apply(min(vec_basic(args.begin() + 1, args.end())));
    str_ = "fmin(" + first + ", " + rest + ")";
}

void CodePrinter::bvisit(const Abs& x) { str_ = "fabs(" + apply(x.get_arg()) + ")"; }
void CodePrinter::bvisit(const Ceiling& x) { str_ = "ceil(" + apply(x.get_arg()) + ")"; }
void CodePrinter::bvisit(const Truncate& x) { str_ = "trunc(" + apply(x.get_arg()) + ")"; }
void CodePrinter::bvisit(const Xor&) { throw NotSupportedError(); }

// ---- default string form ----------------------------------------------------------------

std::string Basic::__str__() const {
    // A fresh base printer makes the result independent of any derived printer that is running and
    // leaves that printer's str_ untouched.
    StrPrinter p;
    return p.apply(*this);
}

std::string str(const Basic& b) { return b.__str__(); }

} // namespace symcore
