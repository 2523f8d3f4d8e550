/*
 * Stores a sum whose parts were already put in canonical order, and gives it a hash, an argument
 * list and an ordering. Equality and comparison walk the terms in step, which works because equal
 * sums hold their terms in the same order.
 */
#include "symbolic/core/add.h"

#include "symbolic/core/arithmetic.h"

namespace symcore {

// Takes coef and terms as they are, without sorting or merging. The hash depends on term order, so
// unsorted terms would give equal sums different hashes.
Add::Add(RCP<const Number> coef, term_list terms)
    : Basic(type_code_id), coef_(std::move(coef)), terms_(std::move(terms)) {
    std::size_t h = 0x7a1f3c5e9d2b4a61ULL;
    hash_combine(h, coef_->hash());
    for (const auto& [t, c] : terms_) {
        hash_combine(h, t->hash());
        hash_combine(h, c->hash());
    }
    set_hash(h);
}

vec_basic Add::get_args() const {
    vec_basic args;
    args.reserve(terms_.size() + 1);
    if (!coef_->is_zero()) args.push_back(coef_);
    for (const auto& [t, c] : terms_) {
        // Only an exact 1 is dropped: 1.0*x stays a product.
        bool unit = c->get_type_code() == TypeID::Integer && c->is_one();
        args.push_back(unit ? t : mul(c, t));
    }
    return args;
}

bool Add::equals_same(const Basic& o) const {
    const auto& b = down_cast<Add>(o);
    if (terms_.size() != b.terms_.size() || !eq(*coef_, *b.coef_)) return false;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        if (!eq(*terms_[i].first, *b.terms_[i].first) || !eq(*terms_[i].second, *b.terms_[i].second))
            return false;
    }
    return true;
}

int Add::compare_same(const Basic& o) const {
    const auto& b = down_cast<Add>(o);
    // Constant first, then terms pair by pair, then length: a sum that is a prefix of the other
    // comes first.
    if (int c = coef_->compare(*b.coef_)) return c;
    std::size_t n = std::min(terms_.size(), b.terms_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = terms_[i].first->compare(*b.terms_[i].first)) return c;
        if (int c = terms_[i].second->compare(*b.terms_[i].second)) return c;
    }
    return (terms_.size() > b.terms_.size()) - (terms_.size() < b.terms_.size());
}

} // namespace symcore
