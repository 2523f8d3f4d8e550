#pragma once

#include <utility>
#include <vector>

#include "symbolic/core/number.h"

namespace symcore {

// A sum: a numeric constant plus terms with numeric coefficients.
// Invariants (kept by add(), the only way to build one): at least two arguments in all;
// terms are unique, sorted by the total order, are neither numbers nor sums, and carry
// non-zero coefficients; a product term has coefficient 1 inside (its coefficient lives here).
class Add final : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::Add;
    using term_list = std::vector<std::pair<RCP<const Basic>, RCP<const Number>>>;
    Add(RCP<const Number> coef, term_list terms);
    const RCP<const Number>& get_coef() const noexcept { return coef_; }
    const term_list& get_dict() const noexcept { return terms_; }
    // The constant first when non-zero, then coefficient*term for each term in order.
    vec_basic get_args() const override;
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    RCP<const Number> coef_;
    term_list terms_;
};

} // namespace symcore
