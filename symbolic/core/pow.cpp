/*
 * Builds the power node, fixing its hash from base and then exponent at construction, and supplies
 * the structural equality and ordering that look at the base first and the exponent second.
 */
#include "symbolic/core/pow.h"

namespace symcore {

Pow::Pow(RCP<const Basic> base, RCP<const Basic> exp)
    : Basic(type_code_id), base_(std::move(base)), exp_(std::move(exp)) {
    std::size_t h = 0x1b873593cc9e2d51ULL;
    hash_combine(h, base_->hash());
    hash_combine(h, exp_->hash());
    set_hash(h);
}

bool Pow::equals_same(const Basic& o) const {
    const auto& p = down_cast<Pow>(o);
    return eq(*base_, *p.base_) && eq(*exp_, *p.exp_);
}

int Pow::compare_same(const Basic& o) const {
    const auto& p = down_cast<Pow>(o);
    if (int c = base_->compare(*p.base_)) return c;
    return exp_->compare(*p.exp_);
}

} // namespace symcore
