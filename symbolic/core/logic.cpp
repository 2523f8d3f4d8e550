/*
 * Builds boolean expressions in simplified form: relations whose truth can be settled become true
 * or false, and connectives are folded before a node exists. Eq, Ne, Lt and Le ask decide_eq or
 * decide_order for a three-valued Truth and create a node only on Unknown. logical_and and
 * logical_or share connective(), which also looks for an operand beside its own negation. That
 * search predicts the hash and shape of what logical_not would build, so logical_not,
 * complement_hash and is_complement must agree on how a kind is negated. The node constructors
 * compute the hash and simplify nothing.
 */
#include "symbolic/core/logic.h"

#include <algorithm>

#include "symbolic/core/add.h"
#include "symbolic/core/arithmetic.h"
#include "symbolic/core/number.h"

namespace symcore {

namespace {

// The number kinds come first in the kind order.
static_assert(TypeID::Integer < TypeID::NaN && TypeID::NaN < TypeID::Symbol);
inline bool is_number(const Basic& b) noexcept { return b.get_type_code() <= TypeID::NaN; }

// Shared by the Relational constructor and complement_hash, which needs the hash of a negated
// relation without building it. Both must pass the sides in the order the node stores them.
inline std::size_t relation_hash(TypeID t, const Basic& lhs, const Basic& rhs) noexcept {
    std::size_t seed = static_cast<std::size_t>(t);
    hash_combine(seed, lhs.hash());
    hash_combine(seed, rhs.hash());
    return seed;
}

inline std::size_t not_hash(const Basic& arg) noexcept {
    std::size_t seed = static_cast<std::size_t>(TypeID::Not);
    hash_combine(seed, arg.hash());
    return seed;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

BooleanAtom::BooleanAtom(bool value) : Boolean(TypeID::BooleanAtom), value_(value) {
    std::size_t seed = static_cast<std::size_t>(TypeID::BooleanAtom);
    hash_combine(seed, value ? 1 : 0);
    set_hash(seed);
}
bool BooleanAtom::equals_same(const Basic& o) const {
    return value_ == down_cast<BooleanAtom>(o).value_;
}
int BooleanAtom::compare_same(const Basic& o) const {
    bool v = down_cast<BooleanAtom>(o).value_;
    return value_ == v ? 0 : (value_ ? 1 : -1);
}

// Created on the first call and then shared, which also makes it usable while other static objects
// are being initialised.
const RCP<const BooleanAtom>& boolean_true() {
    static const RCP<const BooleanAtom> t = make_rcp<const BooleanAtom>(true);
    return t;
}
const RCP<const BooleanAtom>& boolean_false() {
    static const RCP<const BooleanAtom> f = make_rcp<const BooleanAtom>(false);
    return f;
}

Relational::Relational(TypeID t, RCP<const Basic> lhs, RCP<const Basic> rhs)
    : Boolean(t), lhs_(std::move(lhs)), rhs_(std::move(rhs)) {
    set_hash(relation_hash(t, *lhs_, *rhs_));
}
bool Relational::equals_same(const Basic& o) const {
    const auto& r = down_cast<Relational>(o);
    return eq(*lhs_, *r.lhs_) && eq(*rhs_, *r.rhs_);
}
int Relational::compare_same(const Basic& o) const {
    const auto& r = down_cast<Relational>(o);
    // The same node on both sides needs no compare, which makes shared sub-expressions cheap. The
    // left sides decide first, the right ones only on a tie.
    if (lhs_.get() != r.lhs_.get()) {
        int c = lhs_->compare(*r.lhs_);
        if (c != 0) return c;
    }
    if (rhs_.get() == r.rhs_.get()) return 0;
    return rhs_->compare(*r.rhs_);
}

Connective::Connective(TypeID t, set_boolean args) : Boolean(t), args_(std::move(args)) {
    std::size_t seed = static_cast<std::size_t>(t);
    // Relies on the set's iteration order being fixed by its elements, so that equal sets give
    // equal hashes; equals_same and compare_same walk two sets in step for the same reason.
    for (const auto& a : args_) hash_combine(seed, a->hash());
    set_hash(seed);
}
vec_basic Connective::get_args() const { return vec_basic(args_.begin(), args_.end()); }
bool Connective::equals_same(const Basic& o) const {
    const auto& other = down_cast<Connective>(o).args_;
    if (args_.size() != other.size()) return false;
    auto it = other.begin();
    for (const auto& a : args_) {
        if (!eq(*a, **it)) return false;
        ++it;
    }
    return true;
}
int Connective::compare_same(const Basic& o) const {
    const auto& other = down_cast<Connective>(o).args_;
    if (args_.size() != other.size()) return args_.size() < other.size() ? -1 : 1;
    auto it = other.begin();
    for (const auto& a : args_) {
        if (a.get() != it->get()) {
            int c = a->compare(**it);
            if (c != 0) return c;
        }
        ++it;
    }
    return 0;
}

Not::Not(RCP<const Boolean> arg) : Boolean(TypeID::Not), arg_(std::move(arg)) {
    set_hash(not_hash(*arg_));
}
bool Not::equals_same(const Basic& o) const { return eq(*arg_, *down_cast<Not>(o).arg_); }
int Not::compare_same(const Basic& o) const {
    const auto& other = *down_cast<Not>(o).arg_;
    if (arg_.get() == &other) return 0;
    return arg_->compare(other);
}

// ---------------------------------------------------------------------------------------------
// Relation makers

namespace {

enum class Truth { False, True, Unknown };

inline Truth truth(bool b) { return b ? Truth::True : Truth::False; }

// Value comparison of sides that differ only by a finite constant (n + 1 against n, or two
// sums with the same terms). Anything else, or an infinite constant, stays unknown. Needs
// at most one product to be built.
Truth equal_up_to_constant(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    const bool a_add = is_a<Add>(*a), b_add = is_a<Add>(*b);
    if (!a_add && !b_add) return Truth::Unknown;
    auto finite = [](const Number& n) {
        return n.get_type_code() != TypeID::Infty && n.get_type_code() != TypeID::NaN;
    };
    if (a_add && b_add) {
        const auto& x = down_cast<Add>(*a);
        const auto& y = down_cast<Add>(*b);
        const auto& dx = x.get_dict();
        const auto& dy = y.get_dict();
        // Equal sizes keep dy[i] in range below. Terms are matched by position, which relies on
        // both sums listing equal terms in the same order.
        if (dx.size() != dy.size()) return Truth::Unknown;
        for (std::size_t i = 0; i < dx.size(); ++i)
            if (!eq(*dx[i].first, *dy[i].first) || !eq(*dx[i].second, *dy[i].second))
                return Truth::Unknown;
        if (!finite(*x.get_coef()) || !finite(*y.get_coef())) return Truth::Unknown;
        // With identical terms only the constants can differ: n + 1 against n + 2 compares 1 with
        // 2 and yields False whatever n is.
        int c = compare_num(*x.get_coef(), *y.get_coef());
        return c == kUnordered ? Truth::Unknown : truth(c == 0);
    }
    // One side is a sum c + k*t; the other must be k*t for a constant difference.
    const auto& sum = down_cast<Add>(a_add ? *a : *b);
    const RCP<const Basic>& other = a_add ? b : a;
    if (is_number(*other) || sum.get_dict().size() != 1 || !finite(*sum.get_coef()))
        return Truth::Unknown;
    // For 2*n + 3 against 2*n, coef is 2 and term is n; mul(2, n) equals other, and the constant 3
    // is not zero, so the answer is False. A coefficient of 1 is compared without building the
    // product.
    const auto& [term, coef] = sum.get_dict().front();
    bool same = coef->is_one() ? eq(*term, *other) : eq(*mul(coef, term), *other);
    if (!same) return Truth::Unknown;
    return truth(sum.get_coef()->is_zero());
}

Truth decide_eq(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    if (is_number(*a) && is_number(*b)) {
        // NaN has to be caught before eq, which could call a NaN equal to itself. Eq(NaN, NaN) is
        // therefore false and Ne(NaN, NaN) true.
        if (is_a<NaN>(*a) || is_a<NaN>(*b)) return Truth::False;
        if (eq(*a, *b)) return Truth::True;
        // Distinct complex infinities do not occur; an unordered pair is unequal.
        return truth(compare_num(down_cast<Number>(*a), down_cast<Number>(*b)) == 0);
    }
    if (eq(*a, *b)) return Truth::True;
    if (is_a<BooleanAtom>(*a) && is_a<BooleanAtom>(*b)) return Truth::False;
    return equal_up_to_constant(a, b);
}

// Order is settled only for two numbers or identical sides. Constant offsets are not examined
// here, so n < n + 1 stays a node.
Truth decide_order(const RCP<const Basic>& a, const RCP<const Basic>& b, bool strict) {
    if (is_a<BooleanAtom>(*a) && is_a<BooleanAtom>(*b))
        throw SymbolicException("Invalid comparison of Boolean objects.");
    if (is_number(*a) && is_number(*b)) {
        if (is_a<NaN>(*a) || is_a<NaN>(*b)) return Truth::False;
        int c = compare_num(down_cast<Number>(*a), down_cast<Number>(*b));
        if (c == kUnordered) return Truth::Unknown;  // complex infinity has no order
        return truth(strict ? c < 0 : c <= 0);
    }
    // For identical sides x < x is False and x <= x is True. NaN was answered above, so NaN <= NaN
    // cannot become True here.
    if (eq(*a, *b)) return truth(!strict);
    return Truth::Unknown;
}

} // namespace

// The sides keep the given order, so for two different symbols Eq(x, y) and Eq(y, x) are different
// nodes.
RCP<const Boolean> Eq(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    Truth t = decide_eq(a, b);
    if (t != Truth::Unknown) return boolean(t == Truth::True);
    return make_rcp<const Equality>(a, b);
}

RCP<const Boolean> Ne(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    Truth t = decide_eq(a, b);
    if (t != Truth::Unknown) return boolean(t == Truth::False);
    return make_rcp<const Unequality>(a, b);
}

RCP<const Boolean> Lt(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    Truth t = decide_order(a, b, true);
    if (t != Truth::Unknown) return boolean(t == Truth::True);
    return make_rcp<const StrictLessThan>(a, b);
}

RCP<const Boolean> Le(const RCP<const Basic>& a, const RCP<const Basic>& b) {
    Truth t = decide_order(a, b, false);
    if (t != Truth::Unknown) return boolean(t == Truth::True);
    return make_rcp<const LessThan>(a, b);
}

// Greater-than relations are stored as less-than with swapped sides, so negation has only two
// ordering kinds to handle.
RCP<const Boolean> Gt(const RCP<const Basic>& a, const RCP<const Basic>& b) { return Lt(b, a); }
RCP<const Boolean> Ge(const RCP<const Basic>& a, const RCP<const Basic>& b) { return Le(b, a); }

// ---------------------------------------------------------------------------------------------
// Connectives

RCP<const Boolean> logical_not(const RCP<const Boolean>& b) {
    switch (b->get_type_code()) {
    case TypeID::BooleanAtom:
        return boolean(!down_cast<BooleanAtom>(*b).get_val());
    case TypeID::Equality: {
        const auto& r = down_cast<Relational>(*b);
        return make_rcp<const Unequality>(r.get_arg1(), r.get_arg2());
    }
    case TypeID::Unequality: {
        const auto& r = down_cast<Relational>(*b);
        return make_rcp<const Equality>(r.get_arg1(), r.get_arg2());
    }
    case TypeID::LessThan: {
        const auto& r = down_cast<Relational>(*b);
        // not (a <= b) is b < a, so the sides swap: the negation of x <= 3 is 3 < x.
        return make_rcp<const StrictLessThan>(r.get_arg2(), r.get_arg1());
    }
    case TypeID::StrictLessThan: {
        const auto& r = down_cast<Relational>(*b);
        return make_rcp<const LessThan>(r.get_arg2(), r.get_arg1());
    }
    case TypeID::And:
    case TypeID::Or: {
        set_boolean negated;
        // De Morgan: each operand is negated recursively, and the opposite maker rebuilds the set
        // so that its folding applies. not (x < 1 and y < 2) becomes 1 <= x or 2 <= y.
        for (const auto& x : down_cast<Connective>(*b).get_container()) negated.insert(logical_not(x));
        return is_a<And>(*b) ? logical_or(negated) : logical_and(negated);
    }
    case TypeID::Not:
        return down_cast<Not>(*b).get_arg();
    default:
        // Xor has no case above, so its negation is a plain Not wrapper.
        return make_rcp<const Not>(b);
    }
}

namespace {

// Hash of logical_not(x) for the kinds whose negation is computed structurally; And and Or
// never meet their negation inside one flattened connective, so they need none.
bool complement_hash(const Basic& x, std::size_t& h) {
    // When this returns false, h is left unset, so a caller must test the result before reading
    // it.
    switch (x.get_type_code()) {
    case TypeID::Equality:
    case TypeID::Unequality: {
        const auto& r = down_cast<Relational>(x);
        TypeID t = is_a<Equality>(x) ? TypeID::Unequality : TypeID::Equality;
        h = relation_hash(t, *r.get_arg1(), *r.get_arg2());
        return true;
    }
    case TypeID::LessThan:
    case TypeID::StrictLessThan: {
        const auto& r = down_cast<Relational>(x);
        TypeID t = is_a<LessThan>(x) ? TypeID::StrictLessThan : TypeID::LessThan;
        // The sides are swapped just as logical_not swaps them; in the stored order the lookup
        // would miss x < 3 beside 3 <= x.
        h = relation_hash(t, *r.get_arg2(), *r.get_arg1());
        return true;
    }
    case TypeID::Not:
        h = down_cast<Not>(x).get_arg()->hash();
        return true;
    case TypeID::And:
    case TypeID::Or:
    case TypeID::BooleanAtom:
        return false;
    default:
        h = not_hash(x);
        return true;
    }
}

// Whether y is logical_not(x), checked without building it.
bool is_complement(const Basic& x, const Basic& y) {
    if (is_a<Not>(x) && eq(*down_cast<Not>(x).get_arg(), y)) return true;
    if (is_a<Not>(y) && eq(*down_cast<Not>(y).get_arg(), x)) return true;
    TypeID tx = x.get_type_code(), ty = y.get_type_code();
    auto sides = [](const Basic& r) -> const Relational& { return down_cast<Relational>(r); };
    if ((tx == TypeID::Equality && ty == TypeID::Unequality) ||
        (tx == TypeID::Unequality && ty == TypeID::Equality))
        return eq(*sides(x).get_arg1(), *sides(y).get_arg1()) &&
               eq(*sides(x).get_arg2(), *sides(y).get_arg2());
    if ((tx == TypeID::LessThan && ty == TypeID::StrictLessThan) ||
        (tx == TypeID::StrictLessThan && ty == TypeID::LessThan))
        return eq(*sides(x).get_arg1(), *sides(y).get_arg2()) &&
               eq(*sides(x).get_arg2(), *sides(y).get_arg1());
    return false;
}

bool has_complementary_pair(const set_boolean& s) {
    if (s.size() < 2) return false;
    if (s.size() <= 4) {  // few operands: pairwise, without the index
        for (auto i = s.begin(); i != s.end(); ++i)
            for (auto j = std::next(i); j != s.end(); ++j)
                if (is_complement(**i, **j)) return true;
        return false;
    }
    // Larger sets are indexed by hash: the predicted hash of an operand's negation is found by
    // binary search, which avoids comparing every pair. The raw pointers borrow from s, which
    // outlives the index.
    std::vector<std::pair<std::size_t, const Basic*>> by_hash;
    by_hash.reserve(s.size());
    for (const auto& x : s) by_hash.emplace_back(x->hash(), x.get());
    std::sort(by_hash.begin(), by_hash.end(),
              [](const auto& p, const auto& q) { return p.first < q.first; });
    for (const auto& x : s) {
        std::size_t h;
        if (!complement_hash(*x, h)) continue;
        auto it = std::lower_bound(by_hash.begin(), by_hash.end(), h,
                                   [](const auto& p, std::size_t v) { return p.first < v; });
        // Different nodes can share a hash, so the run of equal hashes is checked with
        // is_complement until a real match turns up.
        for (; it != by_hash.end() && it->first == h; ++it)
            if (is_complement(*x, *it->second)) return true;
    }
    return false;
}

// And (IsAnd) or Or over a set: the absorbing constant is the negation of the identity.
template <class Node, bool IsAnd>
RCP<const Boolean> connective(const set_boolean& args) {
    set_boolean out;
    for (const auto& x : args) {
        if (is_a<BooleanAtom>(*x)) {
            // false decides an And at once, and true an Or; the other constant changes nothing and
            // is dropped.
            if (down_cast<BooleanAtom>(*x).get_val() != IsAnd) return boolean(!IsAnd);
            continue;
        }
        // One level of unpacking is enough, because nodes made by this function hold no operand of
        // their own kind. And(a, And(b, c)) becomes {a, b, c}.
        if (is_a<Node>(*x)) {
            const auto& inner = down_cast<Connective>(*x).get_container();
            out.insert(inner.begin(), inner.end());
        } else {
            out.insert(x);
        }
    }
    if (out.empty()) return boolean(IsAnd);
    if (out.size() == 1) return *out.begin();
    // Runs after flattening so that p from one nested And can meet its negation from another. p
    // and not p gives false, p or not p gives true.
    if (has_complementary_pair(out)) return boolean(!IsAnd);
    return make_rcp<const Node>(std::move(out));
}

} // namespace

RCP<const Boolean> logical_and(const set_boolean& args) { return connective<And, true>(args); }
RCP<const Boolean> logical_or(const set_boolean& args) { return connective<Or, false>(args); }

RCP<const Boolean> logical_xor(const vec_boolean& args) {
    // false is the identity, and x xor x cancels: the set below could not hold both copies.
    vec_boolean items;
    items.reserve(args.size());
    // Only false is dropped; a true stays as an operand, so the xor of true and a symbolic p
    // remains an Xor node.
    for (const auto& x : args)
        if (!(is_a<BooleanAtom>(*x) && !down_cast<BooleanAtom>(*x).get_val())) items.push_back(x);
    std::sort(items.begin(), items.end(), RCPBasicKeyLess());
    set_boolean out;
    for (std::size_t i = 0; i < items.size();) {
        std::size_t j = i + 1;
        while (j < items.size() && eq(*items[i], *items[j])) ++j;
        // Sorting has put equal operands side by side, so i to j is one run. An odd run leaves one
        // copy and an even one none: p, q, p, p gives {p, q}, while p, q, p gives just q.
        if ((j - i) % 2 == 1) out.insert(items[i]);
        i = j;
    }
    if (out.empty()) return boolean_false();
    if (out.size() == 1) return *out.begin();
    return make_rcp<const Xor>(std::move(out));
}

} // namespace symcore
