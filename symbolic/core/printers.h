#pragma once

// The default string form and the code-printer base that the system's own printers derive
// from (through BaseVisitor<Derived, CodePrinter>).
//
// StrPrinter texts: integers in decimal; rationals "p/q"; doubles as the shortest text that
// reads back to the same value, always with a '.' or an exponent; "oo", "-oo", "zoo", "nan";
// a sum with a non-zero constant first ("-1 + N", "i - j"); a product with its coefficient
// first ("2*i", "-n", "(1/2)*n"), exact negative powers as a quotient ("x/y", "x/(y*z)",
// "1/x**2"), parentheses by precedence ("2*(a + b)", "(a + b)**2"); powers "a**b";
// "name(a, b)"; "max(a, b, c)";
// "abs(x)", "ceiling(x)", "truncate(x)"; relations "a < b", "a <= b", "a == b", "a != b";
// "And(a, b)", "Or(a, b)", "Xor(a, b)", "Not(x)" (its argument in the default string form);
// "True", "False". parse(str(e)) equals e for every e without NaN (and not nested so deep
// that the text exceeds the parser's nesting limit).
//
// CodePrinter changes: rationals "p.0/q.0"; NaN "NAN";
// maxima and minima "fmax(a, fmax(b, c))", "fmin(...)" nested to the right; "fabs(x)",
// "ceil(x)", "trunc(x)"; complex infinity and Xor are refused with NotSupportedError.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "symbolic/core/basic.h"
#include "symbolic/core/visitor.h"

namespace symcore {

// Binding strength, weakest first; decides parentheses.
enum class PrecedenceEnum { Relational, Add, Mul, Pow, Atom };
PrecedenceEnum precedence(const Basic& b);

class StrPrinter : public BaseVisitor<StrPrinter> {
public:
    std::string apply(const RCP<const Basic>& b);
    std::string apply(const Basic& b);
    // "a, b, c"
    std::string apply(const vec_basic& v);

#define SYMCORE_BVISIT_DECL(K) void bvisit(const K& x);
    SYMCORE_FOR_EACH_KIND(SYMCORE_BVISIT_DECL)
#undef SYMCORE_BVISIT_DECL

    // Text of x, parenthesized when its precedence is below (LT) or not above (LE) the level.
    std::string parenthesizeLT(const RCP<const Basic>& x, PrecedenceEnum level);
    std::string parenthesizeLE(const RCP<const Basic>& x, PrecedenceEnum level);
    virtual std::string parenthesize(const std::string& expr);  // "(" + expr + ")"

    virtual ~StrPrinter() = default;

protected:
    std::string str_;  // result of the last visit

    virtual std::string print_mul();   // the product operator: "*"
    virtual bool split_mul_coef();     // print -1*x as "-x" by splitting the coefficient off
    virtual void _print_pow(std::ostringstream& o, const RCP<const Basic>& base,
                            const RCP<const Basic>& exp);
    virtual std::string print_div(const std::string& num, const std::string& den, bool paren);

    // (base, exponent) pairs of a product.
    using factor_list = std::vector<std::pair<RCP<const Basic>, RCP<const Basic>>>;
    // coef * the factors, exact negative exponents below the fraction bar, through the hooks.
    std::string print_product(const RCP<const Number>& coef, const factor_list& factors);
    // One term of a sum with its coefficient.
    std::string print_term(const RCP<const Number>& coef, const RCP<const Basic>& term);
    void print_relation(const Relational& x, const char* op);
};

class CodePrinter : public BaseVisitor<CodePrinter, StrPrinter> {
public:
    using StrPrinter::bvisit;
    void bvisit(const Rational& x);
    void bvisit(const NaN& x);
    void bvisit(const Infty& x);
    void bvisit(const Max& x);
    void bvisit(const Min& x);
    void bvisit(const Abs& x);
    void bvisit(const Ceiling& x);
    void bvisit(const Truncate& x);
    void bvisit(const Xor& x);
};

} // namespace symcore
