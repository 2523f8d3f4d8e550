/*
 * Builds function symbols, extrema, and absolute value and rounding nodes, folding numeric input
 * on the way. Callers go through the lower-case makers: max and min share extremum, while ceiling
 * and truncate share round_number, and a node is made when folding leaves something undecided. The
 * constructors store their arguments as given and fix the hash once, so flattening, sorting and
 * folding must be finished before they run. Equality and order then work argument by argument,
 * recursing through Basic.
 */
#include "symbolic/core/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace symcore {

namespace {

// The number kinds come first in the kind order.
static_assert(TypeID::Integer < TypeID::NaN && TypeID::NaN < TypeID::Symbol);
// One comparison covers finite numbers, infinities and NaN, so a caller that needs a finite value
// must still sort out the last two.
inline bool is_number(const Basic& b) noexcept { return b.get_type_code() <= TypeID::NaN; }

// The mixing depends on position, so f(x, y) and f(y, x) generally hash differently. Kinds whose
// argument order carries no meaning must sort first, or equal nodes would get different hashes and
// Basic::equals would reject them.
std::size_t hash_args(std::size_t seed, const vec_basic& args) {
    for (const auto& a : args) hash_combine(seed, a->hash());
    return seed;
}

bool equal_args(const vec_basic& a, const vec_basic& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!eq(*a[i], *b[i])) return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FunctionSymbol

FunctionSymbol::FunctionSymbol(std::string name, vec_basic args)
    : Basic(TypeID::FunctionSymbol), name_(std::move(name)), args_(std::move(args)) {
    // Kind, name and arguments all enter the hash, matching what equals_same compares; a field
    // added to one must be added to the other.
    std::size_t seed = static_cast<std::size_t>(TypeID::FunctionSymbol);
    hash_combine(seed, hash_string(name_));
    set_hash(hash_args(seed, args_));
}

bool FunctionSymbol::equals_same(const Basic& o) const {
    const auto& f = down_cast<FunctionSymbol>(o);
    return name_ == f.name_ && equal_args(args_, f.args_);
}

int FunctionSymbol::compare_same(const Basic& o) const {
    const auto& f = down_cast<FunctionSymbol>(o);
    int c = name_.compare(f.name_);
    // std::string::compare may return any signed value, so it is reduced to the -1, 0 or 1 that
    // compare promises.
    if (c != 0) return c < 0 ? -1 : 1;
    return unified_compare(args_, f.args_);
}

RCP<const Basic> FunctionSymbol::create(const vec_basic& args) const {
    return make_rcp<const FunctionSymbol>(name_, args);
}

RCP<const FunctionSymbol> function_symbol(const std::string& name, vec_basic args) {
    return make_rcp<const FunctionSymbol>(name, std::move(args));
}

// ---------------------------------------------------------------------------------------------
// Max and Min

Max::Max(vec_basic args) : Basic(TypeID::Max), args_(std::move(args)) {
    // Nothing is sorted or flattened here; extremum has already done it. Building a Max directly
    // from unsorted arguments would break equality with the canonical node.
    set_hash(hash_args(static_cast<std::size_t>(TypeID::Max), args_));
}
bool Max::equals_same(const Basic& o) const { return equal_args(args_, down_cast<Max>(o).args_); }
int Max::compare_same(const Basic& o) const { return unified_compare(args_, down_cast<Max>(o).args_); }

Min::Min(vec_basic args) : Basic(TypeID::Min), args_(std::move(args)) {
    set_hash(hash_args(static_cast<std::size_t>(TypeID::Min), args_));
}
bool Min::equals_same(const Basic& o) const { return equal_args(args_, down_cast<Min>(o).args_); }
int Min::compare_same(const Basic& o) const { return unified_compare(args_, down_cast<Min>(o).args_); }

namespace {

// Shared body of max (IsMax) and min. The running extreme number is kept apart from the
// other arguments; complex infinity has no order, so it stays an ordinary argument.
template <class Node, bool IsMax>
RCP<const Basic> extremum(const vec_basic& args, const char* name) {
    if (args.empty()) throw SymbolicException(std::string(name) + ": needs at least one argument");

    vec_basic rest;
    rest.reserve(args.size() + 1);
    RCP<const Basic> best;  // extreme number so far
    bool saw_nan = false;

    auto take = [&](const RCP<const Basic>& a) {
        if (!is_number(*a)) {
            rest.push_back(a);
            return;
        }
        if (is_a<NaN>(*a)) {
            // Only noted here; the result is decided after the loop, so NaN wins over an absorbing
            // infinity wherever it stands in the list.
            saw_nan = true;
            return;
        }
        if (is_a<Infty>(*a) && down_cast<Infty>(*a).is_complex_infinity()) {
            rest.push_back(a);
            return;
        }
        if (best.is_null()) {
            best = a;
            return;
        }
        const auto& na = down_cast<Number>(*a);
        const auto& nb = down_cast<Number>(*best);
        int c = compare_num(na, nb);
        if (c == kUnordered) return;
        // On a tie the exact number wins, so the result does not depend on argument order.
        if ((IsMax ? c > 0 : c < 0) || (c == 0 && na.is_exact() && !nb.is_exact())) best = a;
    };

    for (const auto& a : args) {
        if (is_a<Node>(*a)) {
            // Unpacking one level is enough, because a nested node made by extremum is already
            // flat. Its number goes through take again and competes with the outer ones:
            // max(max(x, 2), 5) keeps x and 5.
            for (const auto& inner : down_cast<Node>(*a).get_vec()) take(inner);
        } else {
            take(a);
        }
    }
    if (saw_nan) return not_a_number();

    if (!best.is_null()) {
        if (is_a<Infty>(*best)) {
            int dir = down_cast<Infty>(*best).get_direction();
            bool absorbing = IsMax ? dir > 0 : dir < 0;
            if (absorbing) return best;
            // For max(-oo, x), best is -oo with direction -1, so it does not absorb and x alone
            // remains. For max(-oo) there is nothing else to return, so -oo itself comes back.
            if (rest.empty()) return best;  // the identity infinity alone
            // otherwise the identity infinity is dropped
        } else {
            rest.push_back(best);
        }
    }

    if (rest.size() > 1) {
        // Sorting must come before std::unique, which removes only neighbouring duplicates; the
        // total order puts equal arguments side by side.
        std::sort(rest.begin(), rest.end(), RCPBasicKeyLess());
        rest.erase(std::unique(rest.begin(), rest.end(),
                               [](const RCP<const Basic>& x, const RCP<const Basic>& y) {
                                   return eq(*x, *y);
                               }),
                   rest.end());
    }
    // Checked after duplicates are gone, so max(x, x) gives x and a node always holds at least two
    // arguments.
    if (rest.size() == 1) return rest.front();
    return make_rcp<const Node>(std::move(rest));
}

} // namespace

RCP<const Basic> max(const vec_basic& args) { return extremum<Max, true>(args, "max"); }
RCP<const Basic> min(const vec_basic& args) { return extremum<Min, false>(args, "min"); }

// ---------------------------------------------------------------------------------------------
// One-argument functions

OneArgFunction::OneArgFunction(TypeID t, RCP<const Basic> arg) : Basic(t), arg_(std::move(arg)) {
    std::size_t seed = static_cast<std::size_t>(t);
    hash_combine(seed, arg_->hash());
    set_hash(seed);
}

bool OneArgFunction::equals_same(const Basic& o) const {
    return eq(*arg_, *down_cast<OneArgFunction>(o).arg_);
}

int OneArgFunction::compare_same(const Basic& o) const {
    const auto& other = *down_cast<OneArgFunction>(o).arg_;
    if (arg_.get() == &other) return 0;
    return arg_->compare(other);
}

namespace {

// The integer nearest to an integral finite double, exactly.
RCP<const Basic> integer_from_integral_double(double v) {
    // The bound lies below 2**63, about 9.22e18, so the cast cannot overflow. Larger values go
    // through decimal text; the largest finite double has 309 digits, which fits the buffer with
    // sign and terminator.
    if (std::fabs(v) < 9.0e18) return integer(static_cast<long long>(v));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return integer(integer_class::from_string(buf));
}

// Rounding of an exact or double number; Up rounds toward +oo, otherwise toward zero.
// Infinities and NaN are their own rounding.
template <bool Up>
RCP<const Basic> round_number(const RCP<const Basic>& arg) {
    switch (arg->get_type_code()) {
    case TypeID::Integer:
        return arg;
    case TypeID::Rational: {
        const auto& r = down_cast<Rational>(*arg);
        integer_class q = r.get_num() / r.get_den();  // toward zero; den > 0
        // Truncation already rounds negatives up: -7/2 gives -3. A positive 7/2 gives 3 and needs
        // one more for 4. This relies on a Rational never being a whole number, since 4/2 would
        // become 3.
        if (Up && r.get_num().sign() > 0) q = q + integer_class(1);
        return integer(std::move(q));
    }
    case TypeID::RealDouble: {
        double v = down_cast<RealDouble>(*arg).as_double();
        // The result is an exact Integer even though the input was a double: ceiling(2.5) is 3,
        // not 3.0.
        return integer_from_integral_double(Up ? std::ceil(v) : std::trunc(v));
    }
    default:
        return arg;  // Infty, NaN
    }
}

} // namespace

RCP<const Basic> abs(const RCP<const Basic>& arg) {
    switch (arg->get_type_code()) {
    case TypeID::Integer:
    case TypeID::Rational:
    case TypeID::RealDouble: {
        const auto& n = down_cast<Number>(*arg);
        // A number that is not negative comes back as the same node, without a new allocation.
        return n.is_negative() ? RCP<const Basic>(neg_num(n)) : arg;
    }
    case TypeID::Infty:
        return infinity();  // |+oo| = |-oo| = |zoo| = +oo
    case TypeID::NaN:
        return arg;
    default:
        return make_rcp<const Abs>(arg);
    }
}

RCP<const Basic> ceiling(const RCP<const Basic>& arg) {
    // This test has to come first, because round_number hands back kinds it does not round, and a
    // symbol would lose its ceiling.
    if (is_number(*arg)) return round_number<true>(arg);
    return make_rcp<const Ceiling>(arg);
}

RCP<const Basic> truncate(const RCP<const Basic>& arg) {
    if (is_number(*arg)) return round_number<false>(arg);
    return make_rcp<const Truncate>(arg);
}

} // namespace symcore
