/*
 * Builds a product from a ready-made coefficient and factor list, fixing its hash at construction.
 * Nothing here sorts or merges factors, so they must arrive in canonical order: hashing, equality
 * and ordering all walk the list position by position.
 */
#include "symbolic/core/mul.h"

#include "symbolic/core/pow.h"

namespace symcore {

Mul::Mul(RCP<const Number> coef, factor_list factors)
    : Basic(type_code_id), coef_(std::move(coef)), factors_(std::move(factors)) {
    std::size_t h = 0x3c6ef372fe94f82bULL;
    hash_combine(h, coef_->hash());
    for (const auto& [b, e] : factors_) {
        hash_combine(h, b->hash());
        hash_combine(h, e->hash());
    }
    set_hash(h);
}

vec_basic Mul::get_args() const {
    vec_basic args;
    args.reserve(factors_.size() + 1);
    // The type test matters because a RealDouble 1.0 also answers true to is_one(); it stays
    // visible as an argument, and only the exact 1 is dropped.
    if (!(coef_->get_type_code() == TypeID::Integer && coef_->is_one())) args.push_back(coef_);
    for (const auto& [b, e] : factors_) {
        // Only an exact exponent 1 yields the bare base; x**1.0 stays a Pow.
        bool unit = e->get_type_code() == TypeID::Integer && down_cast<Integer>(*e).is_one();
        args.push_back(unit ? b : RCP<const Basic>(make_rcp<const Pow>(b, e)));
    }
    return args;
}

bool Mul::equals_same(const Basic& o) const {
    const auto& m = down_cast<Mul>(o);
    if (factors_.size() != m.factors_.size() || !eq(*coef_, *m.coef_)) return false;
    for (std::size_t i = 0; i < factors_.size(); ++i) {
        if (!eq(*factors_[i].first, *m.factors_[i].first) || !eq(*factors_[i].second, *m.factors_[i].second))
            return false;
    }
    return true;
}

int Mul::compare_same(const Basic& o) const {
    const auto& m = down_cast<Mul>(o);
    if (int c = coef_->compare(*m.coef_)) return c;
    std::size_t n = std::min(factors_.size(), m.factors_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = factors_[i].first->compare(*m.factors_[i].first)) return c;
        if (int c = factors_[i].second->compare(*m.factors_[i].second)) return c;
    }
    // All shared positions matched, so the shorter product sorts first.
    return (factors_.size() > m.factors_.size()) - (factors_.size() < m.factors_.size());
}

} // namespace symcore
