#pragma once

#include <utility>
#include <vector>

#include "symbolic/core/number.h"

namespace symcore {

// A product: a numeric coefficient times powers of distinct bases.
// Invariants (kept by mul()): bases are unique and sorted by the total order, are not
// numbers... except an exact number with a non-integer exponent (2**(1/2)); exponents are
// non-zero; a boolean factor is kept unchanged with exponent 1; coefficient is not 0, and
// the whole has at least two arguments (a lone base**exp is a Pow, a lone base the base).
class Mul final : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::Mul;
    using factor_list = std::vector<std::pair<RCP<const Basic>, RCP<const Basic>>>;
    Mul(RCP<const Number> coef, factor_list factors);
    const RCP<const Number>& get_coef() const noexcept { return coef_; }
    const factor_list& get_dict() const noexcept { return factors_; }
    // The coefficient first when it is not 1, then base**exp (or the bare base) per factor.
    vec_basic get_args() const override;
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    RCP<const Number> coef_;
    factor_list factors_;
};

} // namespace symcore
