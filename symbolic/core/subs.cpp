/*
 * Rewrites an expression tree against a map of replacements. apply() tries the whole node first,
 * returns leaves as they are, and otherwise lets rebuild() recurse into the parts and put them
 * together again through the makers. An unchanged part is recognised by getting the same pointer
 * back, or an empty handle from rebuild_power(), so untouched subtrees stay shared. Replacement
 * values are not searched again, so swapping x and y in one call works. Each call uses its own
 * Rewriter, which refers to the caller's map and owns the cache.
 */
#include "symbolic/core/subs.h"

#include <cstdint>

#include "symbolic/core/arithmetic.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/logic.h"

namespace symcore {

namespace {

// The number kinds come first in the kind order.
static_assert(TypeID::Integer < TypeID::NaN && TypeID::NaN < TypeID::Symbol);
inline bool is_number(const Basic& b) noexcept { return b.get_type_code() <= TypeID::NaN; }

// Results of the nodes visited in one call, keyed by node identity. Only used within a call
// while the input tree keeps its nodes alive, so addresses never leak into any result.
class NodeCache {
public:
    const RCP<const Basic>* find(const Basic* key) const {
        if (slots_.empty()) return nullptr;
        std::size_t mask = slots_.size() - 1;
        // Linear probing with wrap-around. The table is never more than half full, so an empty
        // slot always ends the search. The returned pointer is good only until the next insert,
        // which may move the slots.
        for (std::size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    void insert(const Basic* key, RCP<const Basic> value) {
        // Growing first keeps the load at one half or less: the first insert creates 32 slots, and
        // the 17th doubles them to 64. Sizes stay powers of two, which the mask needs. Keys are
        // not checked for duplicates, so callers insert only after find() failed.
        if ((used_ + 1) * 2 > slots_.size()) grow();
        std::size_t mask = slots_.size() - 1;
        std::size_t i = slot_of(key) & mask;
        while (slots_[i].key) i = (i + 1) & mask;
        slots_[i].key = key;
        slots_[i].value = std::move(value);
        ++used_;
    }

private:
    struct Slot {
        const Basic* key = nullptr;
        RCP<const Basic> value;
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;

    static std::size_t slot_of(const Basic* p) noexcept {
        auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
        // Node addresses are aligned, so their low bits hardly vary; the shifts and the
        // multiplication bring higher bits down to where the mask looks.
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 32 : old.size() * 2, Slot{});
        // Reset because re-inserting counts each entry again; with the table doubled, those
        // inserts cannot trigger another growth.
        used_ = 0;
        for (auto& s : old)
            if (s.key) insert(s.key, std::move(s.value));
    }
};

class Rewriter {
public:
    Rewriter(const map_basic_basic& map, bool substituting) : map_(map), subst_(substituting) {
        // Notes which kinds of key exist, so that the costlier matches on sums, products and
        // coefficients are tried only when they could hit. The power keys are kept as pointers
        // into the map, which must outlive this object and stay unmodified.
        for (const auto& [k, v] : map_) {
            switch (k->get_type_code()) {
            case TypeID::Mul: mul_key_ = true; break;
            case TypeID::Add: add_key_ = true; break;
            case TypeID::Pow: pow_keys_.push_back({&down_cast<Pow>(*k), &v}); break;
            default:
                if (is_number(*k)) number_key_ = true;
            }
        }
    }

    RCP<const Basic> apply(const RCP<const Basic>& e) {
        // The whole node is tried before its parts, so a larger match wins over keys that occur
        // inside it.
        if (const RCP<const Basic>* v = lookup(e)) return *v;
        switch (e->get_type_code()) {
        case TypeID::Integer:
        case TypeID::Rational:
        case TypeID::RealDouble:
        case TypeID::Infty:
        case TypeID::NaN:
        case TypeID::Symbol:
        case TypeID::BooleanAtom:
            return e;
        default:
            break;
        }
        // A node held once is reached once: caching it would only cost.
        const bool shared = e->use_count() > 1;
        if (shared)
            if (const RCP<const Basic>* r = cache_.find(e.get())) return *r;
        RCP<const Basic> r = rebuild(e);
        if (shared) cache_.insert(e.get(), r);
        return r;
    }

private:
    const map_basic_basic& map_;
    bool subst_;
    bool mul_key_ = false, add_key_ = false, number_key_ = false;
    std::vector<std::pair<const Pow*, const RCP<const Basic>*>> pow_keys_;
    NodeCache cache_;

    const RCP<const Basic>* lookup(const RCP<const Basic>& e) const {
        // A few keys are scanned directly, with the hashes compared first so that the full
        // comparison runs only on likely matches.
        if (map_.size() <= 4) {
            for (const auto& [k, v] : map_)
                if (k->hash() == e->hash() && eq(*k, *e)) return &v;
            return nullptr;
        }
        auto it = map_.find(e);
        return it == map_.end() ? nullptr : &it->second;
    }

    // Coefficients written out (not an implicit 1 of a product or 0 of a sum) are matched too.
    RCP<const Basic> apply_coef(const RCP<const Number>& c) {
        if (!number_key_) return c;
        return apply(c);
    }

    RCP<const Basic> rebuild(const RCP<const Basic>& e) {
        switch (e->get_type_code()) {
        case TypeID::Add: return rebuild_add(e);
        case TypeID::Mul: return rebuild_mul(e);
        case TypeID::Pow: {
            const auto& p = down_cast<Pow>(*e);
            RCP<const Basic> r = rebuild_power(p.get_base(), p.get_exp());
            // Null becomes the original handle here, because callers detect a change by comparing
            // pointers.
            return r.is_null() ? e : r;
        }
        default: {
            const vec_basic old = e->get_args();
            vec_basic args;
            if (old.empty() || !apply_all(old, args)) return e;
            return symcore::rebuild(e, args);  // folds again; a function symbol comes back plain
        }
        }
    }

    // Fills out with the rewritten arguments and tells whether any changed; out stays empty
    // (no allocation) while none does.
    bool apply_all(const vec_basic& in, vec_basic& out) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            RCP<const Basic> r = apply(in[i]);
            // An empty out means nothing has changed so far. On the first change the untouched
            // prefix is copied: for f(a, b, c) with b -> y, out becomes {a}, then y and c are
            // appended.
            if (out.empty()) {
                if (r.get() == in[i].get()) continue;
                out.reserve(in.size());
                out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i));
            }
            out.push_back(std::move(r));
        }
        return !out.empty();
    }

    RCP<const Basic> rebuild_add(const RCP<const Basic>& e) {
        const auto& a = down_cast<Add>(*e);
        const auto& terms = a.get_dict();
        RCP<const Basic> coef = a.get_coef()->is_zero() ? RCP<const Basic>(a.get_coef())
                                                         : apply_coef(a.get_coef());
        if (subst_ && add_key_ && !a.get_coef()->is_zero() && terms.size() >= 2) {
            // the sum without its constant
            RCP<const Basic> rest = make_rcp<const Add>(zero(), terms);
            // A hit finishes the sum without visiting its terms: with x + y -> z, the sum x + y +
            // 3 gives 3 + z. At least two terms are required, since a single term without the
            // constant is not a sum.
            if (const RCP<const Basic>* v = lookup(rest)) return add(coef, *v);
        }
        bool changed = coef.get() != a.get_coef().get();
        // Per term the rewritten whole, or null while the term is unchanged.
        vec_basic done;  // sized on the first change
        for (std::size_t i = 0; i < terms.size(); ++i) {
            const auto& [t, k] = terms[i];
            if (mul_key_ && !k->is_one()) {
                // A sum stores 2*x as the term x with coefficient 2, so no node for the product
                // exists; it is composed here to be compared with keys such as 2*x.
                RCP<const Basic> whole = mul(k, t);
                if (const RCP<const Basic>* v = lookup(whole)) {
                    if (done.empty()) done.resize(terms.size());
                    done[i] = *v;
                    changed = true;
                    continue;
                }
            }
            RCP<const Basic> t2 = apply(t);
            RCP<const Basic> k2 = k->is_one() ? RCP<const Basic>(k) : apply_coef(k);
            if (t2.get() == t.get() && k2.get() == k.get()) continue;
            if (done.empty()) done.resize(terms.size());
            done[i] = mul(k2, t2);
            changed = true;
        }
        if (!changed) return e;
        vec_basic parts;
        parts.reserve(terms.size() + 1);
        parts.push_back(std::move(coef));
        for (std::size_t i = 0; i < terms.size(); ++i) {
            // done is empty when only the constant changed; a null entry marks a term to be taken
            // over from the original.
            if (done.empty() || done[i].is_null()) {
                const auto& [t, k] = terms[i];
                parts.push_back(k->is_one() ? t : mul(k, t));
            } else {
                parts.push_back(std::move(done[i]));
            }
        }
        // Adding all parts together lets like terms merge: x + y with y -> x becomes 2*x.
        return add(parts);
    }

    RCP<const Basic> rebuild_mul(const RCP<const Basic>& e) {
        const auto& m = down_cast<Mul>(*e);
        const auto& factors = m.get_dict();
        RCP<const Basic> coef = m.get_coef()->is_one() ? RCP<const Basic>(m.get_coef())
                                                        : apply_coef(m.get_coef());
        if (subst_ && mul_key_ && !m.get_coef()->is_one() && factors.size() >= 2) {
            // the product without its coefficient
            RCP<const Basic> rest = make_rcp<const Mul>(one(), factors);
            // With x*y -> z, the product 6*x*y gives 6*z; the factors are not visited after a hit.
            if (const RCP<const Basic>* v = lookup(rest)) return mul(coef, *v);
        }
        bool changed = coef.get() != m.get_coef().get();
        // A factor that became 0 annihilates the product, whatever the other factors are.
        auto is_zero = [](const Basic& f) { return is_number(f) && down_cast<Number>(f).is_zero(); };
        if (changed && is_zero(*coef)) return coef;
        // Per factor the rewritten power, or null while the factor is unchanged.
        vec_basic done;  // sized on the first change
        for (std::size_t i = 0; i < factors.size(); ++i) {
            const auto& [b, x] = factors[i];
            RCP<const Basic> f;
            // An exponent of 1 is implicit in a product, so it is kept away from rebuild_power(),
            // where a key 1 would replace it.
            if (is_number(*x) && down_cast<Number>(*x).is_one()) {
                f = apply(b);
                if (f.get() == b.get()) continue;
            } else {
                f = rebuild_power(b, x);
                if (f.is_null()) continue;
            }
            // Leaving at once also skips the factors not yet visited.
            if (is_zero(*f)) return f;
            if (done.empty()) done.resize(factors.size());
            done[i] = std::move(f);
            changed = true;
        }
        if (!changed) return e;
        vec_basic parts;
        parts.reserve(factors.size() + 1);
        parts.push_back(std::move(coef));
        for (std::size_t i = 0; i < factors.size(); ++i) {
            if (done.empty() || done[i].is_null()) {
                const auto& [b, x] = factors[i];
                parts.push_back(is_number(*x) && down_cast<Number>(*x).is_one() ? b : pow(b, x));
            } else {
                parts.push_back(std::move(done[i]));
            }
        }
        return mul(parts);
    }

    // b**x rewritten; null when nothing changed. For a key b**k with x/k an integer the
    // power becomes new**(x/k). Only integer ratios: y**(3/2) for x**3 with y = x**2 is
    // wrong for negative x.
    RCP<const Basic> rebuild_power(const RCP<const Basic>& b, const RCP<const Basic>& x) {
        // Factors of a product are stored as base and exponent pairs, not as power nodes, so
        // lookup() cannot see them and the power keys are compared by parts.
        for (const auto& [key, value] : pow_keys_) {
            if (!eq(*key->get_base(), *b)) continue;
            if (eq(*key->get_exp(), *x)) return *value;
            // Plain replacement accepts only the exact exponent.
            if (!subst_) continue;
            // For a key x**2 with value v, x**6 has ratio 3 and gives v**3, and x**-2 gives v**-1.
            // x**5 has ratio 5/2, so the search goes on with the next key.
            RCP<const Basic> ratio = div(x, key->get_exp());
            if (is_a<Integer>(*ratio)) return pow(*value, ratio);
        }
        // No power key applied, so base and exponent are rewritten separately; this is where a key
        // x reaches into x**2.
        RCP<const Basic> b2 = apply(b);
        RCP<const Basic> x2 = apply(x);
        if (b2.get() == b.get() && x2.get() == x.get()) return {};
        return pow(b2, x2);
    }
};

} // namespace

RCP<const Basic> subs(const RCP<const Basic>& e, const map_basic_basic& replacements) {
    if (replacements.empty()) return e;
    // The cache dies with this temporary, while the caller's handle e keeps the nodes used as
    // cache keys alive throughout the call.
    return Rewriter(replacements, true).apply(e);
}

RCP<const Basic> xreplace(const RCP<const Basic>& e, const map_basic_basic& replacements) {
    if (replacements.empty()) return e;
    // With the flag off, x**2 -> y leaves x**4 alone, where subs() gives y**2; sums without their
    // constant and products without their coefficient are not matched either.
    return Rewriter(replacements, false).apply(e);
}

} // namespace symcore
