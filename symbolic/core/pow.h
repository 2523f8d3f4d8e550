/*
 * Holds a base and an exponent as one immutable expression node: both handles are set at
 * construction, the accessors lend const references, and get_args lists them in base, exponent
 * order for generic traversal.
 */
#pragma once

#include "symbolic/core/basic.h"

namespace symcore {

// base**exp, built only by pow() after folding.
class Pow final : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::Pow;
    Pow(RCP<const Basic> base, RCP<const Basic> exp);
    const RCP<const Basic>& get_base() const noexcept { return base_; }
    const RCP<const Basic>& get_exp() const noexcept { return exp_; }
    vec_basic get_args() const override { return {base_, exp_}; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    RCP<const Basic> base_, exp_;
};

} // namespace symcore
