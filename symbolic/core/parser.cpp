/*
 * Turns expression text into the core's expression objects in one pass with one token of
 * lookahead. The scanning methods advance through the text and leave the current token in shared
 * fields; the grammar methods call one another from the weakest binding down to a number, name or
 * parenthesis, and build the result bottom up with makers such as add, mul and pow. Errors from
 * those makers become ParseError with the piece of text that caused them. A caller may name the
 * integers, which changes what '/' means, and may ask for a list of the operations as written.
 */
#include "symbolic/core/parser.h"

#include <charconv>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "symbolic/core/arithmetic.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/integer_valued.h"
#include "symbolic/core/logic.h"
#include "symbolic/core/number.h"
#include "symbolic/core/symbol.h"

// Recursive descent over this grammar (weakest binding first):
//   relation       := additive [relop additive]          one relation per level
//   additive       := multiplicative (('+' | '-') multiplicative)*
//   multiplicative := unary (('*' | '/' | '%') unary)*      left-associative
//   unary          := ('-' | '+') unary | power
//   power          := primary [('**' | '^') unary]       right-associative, -2**2 is -(2**2)
//   primary        := number | name | name '(' [relation (',' relation)*] ')' | '(' relation ')'
// '%' is always C's remainder of truncating division ("imod"); '/' is exact division unless
// the caller names the integers (integer_valued.h).
// Integers are decimal; a leading zero ("010") is refused rather than read as octal or as
// ten, so a text written for another convention fails loudly.

namespace symcore {
namespace {

// The words the reader does not read as a symbol or a function symbol of that name. The
// constants stand alone; the functions are read as the core's own kinds when called, and
// idiv and imod are the function symbols '/' and '%' are written as.
enum class Word { None, Infinity, ComplexInfinity, True, False, Max, Min, And, Or, Xor, Not,
                  Abs, Ceiling, Truncate, Idiv, Imod };

constexpr std::pair<std::string_view, Word> words[] = {
    {"oo", Word::Infinity}, {"zoo", Word::ComplexInfinity}, {"True", Word::True},
    {"False", Word::False}, {"max", Word::Max}, {"min", Word::Min}, {"And", Word::And},
    {"Or", Word::Or}, {"Xor", Word::Xor}, {"Not", Word::Not},
    // The code printer's C names read back as the same kinds, so its text round-trips.
    {"abs", Word::Abs}, {"fabs", Word::Abs}, {"ceiling", Word::Ceiling}, {"ceil", Word::Ceiling},
    {"truncate", Word::Truncate}, {"trunc", Word::Truncate},
    {"idiv", Word::Idiv}, {"imod", Word::Imod},
};

// Exact, case-sensitive match, so "true" gives None and is read as an ordinary symbol. Both the
// parser and reader_word() go through this lookup, so a spelling added to the table changes both
// at once.
Word word_of(std::string_view name) {
    for (const auto& [spelling, word] : words) {
        if (spelling == name) return word;
    }
    return Word::None;
}

// Bounds the recursion on hostile input (parentheses, unary signs, power towers, calls).
constexpr int kMaxDepth = 200;

// End is sticky: calling next() at the end of the text sets End again, so no grammar method has to
// guard against reading past it.
enum class Tok { End, Number, Name, Plus, Minus, Star, Slash, Percent, Power, LParen, RParen, Comma,
                 Lt, Le, Gt, Ge, EqEq, Ne };

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Takes unsigned char because a plain char may be signed, and then the comparison with 0x80 could
// not hold. Bytes from 0x80 up are accepted undecoded, so a multi-byte UTF-8 letter passes through
// a name byte by byte.
bool is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
// A '.' may continue a name but not start one, so "a.b" is a single name while ".5" is left to the
// number scanner.
bool is_name_char(unsigned char c) { return is_name_start(c) || is_digit(c) || c == '.'; }

// Offending text as it may safely appear in a message: control and non-ASCII bytes escaped.
std::string quote(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // The limit counts bytes of the source, not of the output: an escaped byte takes four
    // characters, so the result can be longer than 60.
    constexpr std::size_t limit = 60;
    std::string out = "'";
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            // High half of the byte, then the low half: a newline (0x0a) comes out as \x0a.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > limit) out += "...";
    out += "'";
    return out;
}

// One object serves one parse. The grammar methods share a contract: on entry tok_ is the first
// token of their rule, on return it is the first token after it. Each notes tok_pos_ before
// reading on when it needs a position for an error later.
class Parser {
public:
    // The text is held as a view, so the string must outlive the parser. Loading the first token
    // here sets up the contract of the grammar methods, and it means a scanning error can already
    // be thrown from the constructor.
    Parser(std::string_view text, const IntegerNames* integer_names,
           std::vector<WrittenOperation>* operations = nullptr)
        : s_(text), integer_names_(integer_names), operations_(operations) {
        next();
    }

    RCP<const Basic> parse_all() {
        if (tok_ == Tok::End) fail(pos_, "empty expression");
        auto e = relation();
        // relation() stops at the first token it cannot use, so leftovers such as the 'b' of "a b"
        // show up only here. An extra ')' gets its own message.
        if (tok_ != Tok::End) {
            if (tok_ == Tok::RParen) fail(tok_pos_, "unmatched ')'");
            unexpected();
        }
        return e;
    }

private:
    std::string_view s_;
    const IntegerNames* integer_names_;  // null: '/' is exact division
    std::vector<WrittenOperation>* operations_;  // null: nobody asks
    // While this is above zero, record() lists nothing, which keeps operations in call arguments
    // out of the list.
    int call_depth_ = 0;  // inside the arguments of this many calls
    std::size_t pos_ = 0;      // scan position, just past the current token
    Tok tok_ = Tok::End;       // current token
    std::size_t tok_pos_ = 0;  // its start
    // Written by scan_number() alone, so it means something only while tok_ is Number.
    bool number_is_double_ = false;  // the current Number token has a '.' or an exponent
    // Number of unary() calls in progress, kept by DepthGuard.
    int depth_ = 0;

    // Sits in unary() alone, yet bounds every recursion of the grammar: parentheses and call
    // arguments come back to unary() through relation(), while signs and exponents call it
    // directly. The plain text "1" takes one level and "-1" takes two.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxDepth)
                p.fail(p.tok_pos_, "expression nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        ~DepthGuard() { --p.depth_; }
    };

    // The position is a byte offset counted from 0, and the whole text is quoted after it,
    // shortened by quote() when long.
    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        throw ParseError(what + " at position " + std::to_string(at) + " in " + quote(s_));
    }
    // Valid only until the next call of next(), which moves both ends. The view itself points into
    // the source text, so one taken earlier stays usable.
    std::string_view tok_text() const { return s_.substr(tok_pos_, pos_ - tok_pos_); }
    [[noreturn]] void unexpected() const {
        if (tok_ == Tok::End) fail(tok_pos_, "unexpected end of input");
        fail(tok_pos_, "unexpected " + quote(tok_text()));
    }
    void expect(Tok t, const char* what) {
        if (tok_ != t) {
            if (tok_ == Tok::End) fail(tok_pos_, std::string("expected ") + what + " but the input ended");
            fail(tok_pos_, std::string("expected ") + what + " but found " + quote(tok_text()));
        }
        next();
    }

    // Runs a maker; its errors become parse errors naming the text read since `start`.
    template <class F>
    auto build(std::size_t start, F&& f) -> decltype(f()) {
        try {
            // f runs at once, so the lambdas passed in may capture the caller's locals by
            // reference.
            return f();
        } catch (const ParseError&) {
            // Already carries its position and text, for instance from the argument checks in
            // call(); wrapping it again would repeat both.
            throw;
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the text, so it is not turned into a parse
            // error.
            throw;
        } catch (const std::exception& e) {
            // By now the operand has been read and tok_ is the token after it, so the piece quoted
            // runs from start up to that token and may end in white space.
            std::size_t end = tok_ == Tok::End ? s_.size() : tok_pos_;
            fail(start, std::string(e.what()) + " in " + quote(s_.substr(start, end - start)));
        }
    }

    void record(char op, const RCP<const Basic>& left, const RCP<const Basic>& right) {
        // Needs both operands already built, so callers invoke it after reading the right one. In
        // "a + b - 2" it lists '+' with a and b, then '-' with a + b and 2; in "1 + 2" it lists
        // nothing.
        if (operations_ == nullptr || call_depth_ > 0) return;
        if (is_constant(*left) && is_constant(*right)) return;
        operations_->push_back({op, left, right});
    }

    void next() {
        std::size_t n = s_.size();
        while (pos_ < n && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
        // Set after the white space is skipped, so messages point at the token itself.
        tok_pos_ = pos_;
        if (pos_ >= n) {
            tok_ = Tok::End;
            return;
        }
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        // The '\0' stands for "no next character" and matches none of the two-character operators
        // tested below.
        char c1 = pos_ + 1 < n ? s_[pos_ + 1] : '\0';
        // Tested before the operators so that ".5" is read as a number; a '.' with no digit after
        // it falls through to the error at the end.
        if (is_digit(c) || (c == '.' && is_digit(static_cast<unsigned char>(c1)))) {
            scan_number();
            return;
        }
        if (is_name_start(c)) {
            while (pos_ < n && is_name_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            tok_ = Tok::Name;
            return;
        }
        auto one = [&](Tok t) { tok_ = t; pos_ += 1; };
        auto two = [&](Tok t) { tok_ = t; pos_ += 2; };
        switch (c) {
        case '+': return one(Tok::Plus);
        case '-': return one(Tok::Minus);
        // The longer operator is tried first, or "**" would be read as two multiplications.
        case '*': return c1 == '*' ? two(Tok::Power) : one(Tok::Star);
        case '/': return one(Tok::Slash);
        case '%': return one(Tok::Percent);
        case '^': return one(Tok::Power);
        case '(': return one(Tok::LParen);
        case ')': return one(Tok::RParen);
        case ',': return one(Tok::Comma);
        case '<': return c1 == '=' ? two(Tok::Le) : one(Tok::Lt);
        case '>': return c1 == '=' ? two(Tok::Ge) : one(Tok::Gt);
        case '=':
            if (c1 == '=') return two(Tok::EqEq);
            // fail() does not return, so control does not run on into the '!' case.
            fail(pos_, "unexpected '=' (equality is written '==')");
        case '!':
            if (c1 == '=') return two(Tok::Ne);
            break;
        default: break;
        }
        fail(pos_, "unexpected character " + quote(s_.substr(pos_, 1)));
    }

    void scan_number() {
        std::size_t n = s_.size();
        bool is_double = false;
        while (pos_ < n && is_digit(s_[pos_])) ++pos_;
        if (pos_ < n && s_[pos_] == '.') {
            is_double = true;
            ++pos_;
            while (pos_ < n && is_digit(s_[pos_])) ++pos_;
        }
        if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // The exponent is looked at through p and taken only if a digit follows the optional
            // sign. In "2e5" pos_ moves past the 5; in "2e" it stays on the 'e', which the check
            // below then reports as an invalid number.
            std::size_t p = pos_ + 1;
            if (p < n && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < n && is_digit(s_[p])) {
                is_double = true;
                pos_ = p;
                while (pos_ < n && is_digit(s_[pos_])) ++pos_;
            }
        }
        tok_ = Tok::Number;
        // A name character directly after a number is an error, not a new token: "2x" is refused
        // with the hint about '*', and "1.2.3" without it, since its leftover starts with '.'.
        if (pos_ < n && is_name_char(static_cast<unsigned char>(s_[pos_]))) {
            std::size_t end = pos_;
            while (end < n && is_name_char(static_cast<unsigned char>(s_[end]))) ++end;
            std::string what = "invalid number " + quote(s_.substr(tok_pos_, end - tok_pos_));
            if (s_[pos_] != '.') what += " (a product needs an explicit '*')";
            fail(tok_pos_, what);
        }
        // Only integers of more than one digit are tested, so "0" and "01.5" are accepted while
        // "00" and "010" are not.
        if (!is_double && pos_ - tok_pos_ > 1 && s_[tok_pos_] == '0')
            fail(tok_pos_, "leading zeros are not allowed in the integer " + quote(tok_text()));
        number_is_double_ = is_double;
    }

    RCP<const Basic> number() {
        // Text, position and kind are saved before next() overwrites the fields they come from.
        std::string_view text = tok_text();
        std::size_t at = tok_pos_;
        bool is_double = number_is_double_;
        next();
        // Goes through integer_class, not a machine integer, so the number of digits is not
        // bounded by a word size.
        if (!is_double) return integer(integer_class::from_string(std::string(text)));
        double v = 0;
        // from_chars ignores the locale, so '.' is the decimal point wherever the program runs. It
        // also reports where it stopped, which lets the check below insist that the whole token
        // was used.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc::result_out_of_range)
            fail(at, "number " + quote(text) + " is out of the range of a double");
        if (ec != std::errc() || end != text.data() + text.size()) fail(at, "invalid number " + quote(text));
        return real_double(v);
    }

    static bool is_relop(Tok t) {
        return t == Tok::Lt || t == Tok::Le || t == Tok::Gt || t == Tok::Ge || t == Tok::EqEq || t == Tok::Ne;
    }

    RCP<const Basic> relation() {
        std::size_t start = tok_pos_;
        auto lhs = additive();
        if (!is_relop(tok_)) return lhs;
        Tok op = tok_;
        next();
        auto rhs = additive();
        // After one relation a second operator is refused rather than grouped to one side: "a < b
        // < c" fails here, while "(a < b) == c" gets through the grammar because primary() reads
        // the parenthesis as a relation of its own.
        if (is_relop(tok_))
            fail(tok_pos_, "unexpected " + quote(tok_text()) + " (a chain of relations needs parentheses)");
        return build(start, [&]() -> RCP<const Basic> {
            switch (op) {
            case Tok::Lt: return Lt(lhs, rhs);
            case Tok::Le: return Le(lhs, rhs);
            case Tok::Gt: return Gt(lhs, rhs);
            case Tok::Ge: return Ge(lhs, rhs);
            case Tok::EqEq: return Eq(lhs, rhs);
            default: return Ne(lhs, rhs);
            }
        });
    }

    RCP<const Basic> additive() {
        std::size_t start = tok_pos_;
        auto first = multiplicative();
        if (tok_ != Tok::Plus && tok_ != Tok::Minus) return first;
        // The terms are collected and added in one call at the end. Partial sums are built only
        // when operations are being recorded, as the left operand of each one.
        vec_basic terms{first};
        while (tok_ == Tok::Plus || tok_ == Tok::Minus) {
            bool minus = tok_ == Tok::Minus;
            std::size_t at = tok_pos_;
            next();
            auto t = multiplicative();
            if (operations_ != nullptr) {
                // Must come before t is negated and appended: the record holds t as written, with
                // the sign in the operator, and terms must still be the sum to its left.
                record(minus ? '-' : '+', build(start, [&] { return add(terms); }), t);
            }
            terms.push_back(minus ? build(at, [&] { return neg(t); }) : t);
        }
        return build(start, [&] { return add(terms); });
    }

    static bool is_mulop(Tok t) { return t == Tok::Star || t == Tok::Slash || t == Tok::Percent; }

    // "idiv" or "imod" of a and b: C's truncating division and its remainder, folded for two
    // integers and a divisor that is not 0.
    static RCP<const Basic> truncating(bool remainder, const RCP<const Basic>& a,
                                       const RCP<const Basic>& b) {
        // A zero divisor is not folded but kept as a call, so "7 % 0" becomes imod(7, 0) instead
        // of a division by zero here. With 7 and 2 the results are 3 for idiv and 1 for imod.
        if (is_a<Integer>(*b) && !down_cast<Integer>(*b).is_zero()) {
            const integer_class& divisor = down_cast<Integer>(*b).as_integer_class();
            if (is_a<Integer>(*a)) {
                const integer_class& dividend = down_cast<Integer>(*a).as_integer_class();
                return integer(remainder ? dividend % divisor : dividend / divisor);
            }
            // Only the quotient is simplified for a symbolic dividend: x idiv 1 is x, while x imod
            // 1 stays a call.
            if (!remainder && down_cast<Integer>(*b).is_one()) return a;
        }
        return function_symbol(remainder ? "imod" : "idiv", {a, b});
    }

    RCP<const Basic> multiplicative() {
        std::size_t start = tok_pos_;
        auto first = unary();
        if (!is_mulop(tok_)) return first;
        // Holds the product read so far. A '*' or an exact '/' appends a factor; an integer
        // division, a remainder or a double quotient replaces the whole list with its single
        // result, which keeps the grouping to the left. Read as integers, 7 / 2 * 2 is therefore 3
        // * 2 = 6, while exact division gives 7.
        vec_basic factors{first};
        while (is_mulop(tok_)) {
            const Tok op = tok_;
            std::size_t at = tok_pos_;
            next();
            auto f = unary();
            if (operations_ != nullptr) {
                // Recorded before f may be replaced by its reciprocal, so the right operand is the
                // divisor as written.
                record(op == Tok::Star ? '*' : op == Tok::Slash ? '/' : '%',
                       build(start, [&] { return mul(factors); }), f);
            }
            // '%' is always the integer remainder; '/' is C's division when the caller says
            // that both sides hold integers, exact division otherwise.
            if (op != Tok::Star) {
                auto so_far = build(start, [&] { return mul(factors); });
                // Decided anew for each '/', and both sides must pass: one operand not known to
                // hold an integer is enough to make that division exact.
                const bool integers = op == Tok::Percent ||
                                      (integer_names_ != nullptr &&
                                       is_integer_valued(*so_far, *integer_names_) &&
                                       is_integer_valued(*f, *integer_names_));
                if (integers) {
                    factors = {build(start, [&] { return truncating(op == Tok::Percent, so_far, f); })};
                    continue;
                }
                // A double divided by an exact number: C converts the number to double and
                // rounds the quotient once (9007199254740993.0 / 9007199254740993 is 1). No
                // printed form is such a quotient (the core folds double * p/q), so this
                // reads every printed text as before.
                if (is_a<RealDouble>(*so_far) && is_a_sub<Number>(*f) && !is_a<RealDouble>(*f)) {
                    factors = {build(start, [&]() -> RCP<const Basic> {
                        return div_num(down_cast<Number>(*so_far), down_cast<Number>(*f));
                    })};
                    continue;
                }
                // An exact number's reciprocal directly: exact however large the number is. A
                // double's goes through pow, which keeps x / 3.0 a quotient (C rounds it once).
                f = build(at, [&]() -> RCP<const Basic> {
                    if (is_a_sub<Number>(*f) && !is_a<RealDouble>(*f)) {
                        return div_num(*one(), down_cast<Number>(*f));
                    }
                    return pow(f, minus_one());
                });
            }
            factors.push_back(f);
        }
        return build(start, [&] { return mul(factors); });
    }

    RCP<const Basic> unary() {
        DepthGuard guard(*this);
        // The sign applies to the result of a whole unary(), and power() reads '**' before
        // returning, so "-2**2" is the negative of 4.
        if (tok_ == Tok::Minus) {
            std::size_t at = tok_pos_;
            next();
            auto operand = unary();
            return build(at, [&] { return neg(operand); });
        }
        if (tok_ == Tok::Plus) {
            next();
            // The plus leaves no trace in the result, but the call still counts as a level of
            // nesting.
            return unary();
        }
        return power();
    }

    RCP<const Basic> power() {
        std::size_t start = tok_pos_;
        auto base = primary();
        if (tok_ != Tok::Power) return base;
        next();
        // Reading the exponent with unary() allows a sign, as in "2**-1", and groups to the right:
        // "2**3**2" is 2**9 = 512.
        auto exp = unary();
        record('^', base, exp);
        return build(start, [&] { return pow(base, exp); });
    }

    RCP<const Basic> primary() {
        switch (tok_) {
        case Tok::Number: return number();
        case Tok::Name: return name();
        case Tok::LParen: {
            next();
            auto e = relation();
            expect(Tok::RParen, "')'");
            return e;
        }
        default: unexpected();
        }
    }

    RCP<const Basic> name() {
        std::string id(tok_text());
        std::size_t start = tok_pos_;
        next();
        // Without a '(' only the four constants are special; a function word such as "max"
        // standing alone becomes a symbol of that name.
        if (tok_ != Tok::LParen) {
            switch (word_of(id)) {
            case Word::Infinity: return infinity();
            case Word::ComplexInfinity: return complex_infinity();
            case Word::True: return boolean_true();
            case Word::False: return boolean_false();
            default: return symbol(id);
            }
        }
        next();
        vec_basic args;
        ++call_depth_;
        // An empty list is accepted, as in "f()". After a comma another argument is required, so
        // "f(a,)" fails in primary() on the ')'.
        if (tok_ != Tok::RParen) {
            for (;;) {
                args.push_back(relation());
                if (tok_ != Tok::Comma) break;
                next();
            }
        }
        --call_depth_;
        expect(Tok::RParen, "',' or ')'");
        return build(start, [&] { return call(id, start, args); });
    }

    RCP<const Basic> call(const std::string& id, std::size_t start, const vec_basic& args) {
        // Reports through fail() at the start of the name; build() lets that error pass unchanged.
        auto arity = [&](std::size_t n) {
            if (args.size() != n)
                fail(start, quote(id) + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") +
                                ", got " + std::to_string(args.size()));
        };
        // Checks and converts every argument, so the cast below is reached only for a Boolean.
        auto conditions = [&]() {
            vec_boolean out;
            for (const auto& a : args) {
                if (!is_a_sub<Boolean>(*a))
                    fail(start, quote(id) + " takes conditions, got " + quote(a->__str__()));
                out.push_back(rcp_static_cast<const Boolean>(a));
            }
            return out;
        };
        const Word word = word_of(id);
        switch (word) {
        case Word::Max:
        case Word::Min:
            if (args.empty()) fail(start, quote(id) + " needs at least one argument");
            return word == Word::Max ? max(args) : min(args);
        case Word::And:
        case Word::Or: {
            vec_boolean v = conditions();
            // A set, because repeating a condition does not change And or Or. Xor below gets the
            // list as written, since there a repeated condition cancels itself.
            set_boolean s(v.begin(), v.end());
            return word == Word::And ? RCP<const Basic>(logical_and(s))
                                     : RCP<const Basic>(logical_or(s));
        }
        case Word::Xor: return logical_xor(conditions());
        case Word::Not:
            arity(1);
            // The arity check must come first: it ensures that element 0 exists.
            return logical_not(conditions()[0]);
        case Word::Abs: return arity(1), abs(args[0]);
        case Word::Ceiling: return arity(1), ceiling(args[0]);
        case Word::Truncate: return arity(1), truncate(args[0]);
        // Also reached by idiv and imod, which become function symbols under their own names, and
        // by a constant's name used as a call, such as "oo(x)".
        default: return function_symbol(id, args);
        }
    }
};

} // namespace

// Looks through sums, products and powers down to their leaves. Any other kind that is not a
// number gives false, so a call counts as not constant even when its arguments are numbers.
bool is_constant(const Basic& e) {
    if (is_a_sub<Number>(e)) return true;
    if (!is_a<Add>(e) && !is_a<Mul>(e) && !is_a<Pow>(e)) return false;
    for (const auto& arg : e.get_args()) {
        if (!is_constant(*arg)) return false;
    }
    return true;
}

ReaderWord reader_word(std::string_view name) {
    switch (word_of(name)) {
    case Word::None: return ReaderWord::None;
    case Word::Infinity:
    case Word::ComplexInfinity:
    case Word::True:
    case Word::False: return ReaderWord::Constant;
    default: return ReaderWord::Function;
    }
}

RCP<const Basic> parse(const std::string& text) {
    return Parser(text, nullptr).parse_all();
}

RCP<const Basic> parse(const std::string& text, const IntegerNames& integer_names) {
    return Parser(text, &integer_names).parse_all();
}

// Entries are appended and the vector is not cleared first. Operations are added as they are read,
// so a parse that throws may leave some behind.
RCP<const Basic> parse(const std::string& text, const IntegerNames& integer_names,
                       std::vector<WrittenOperation>& operations) {
    return Parser(text, &integer_names, &operations).parse_all();
}

} // namespace symcore
