#pragma once

#include "symbolic/core/logic.h"
#include "symbolic/symbolic.h"

namespace velk::test_support {

// A condition handle whose expression is of a non-boolean kind, as a reader that forced text
// into a condition without a kind test would leave it. It is a well-defined object (a
// Boolean that reports the kind and arguments of what it wraps), so validation can be
// shown to refuse it by kind without any undefined cast.
class ForcedCondition : public symcore::Boolean {
public:
    explicit ForcedCondition(symbolic::Expression wrapped)
        : Boolean(wrapped->get_type_code()), wrapped_(std::move(wrapped)) {
        set_hash(wrapped_->hash());
    }
    symcore::vec_basic get_args() const override { return wrapped_->get_args(); }
    void accept(symcore::Visitor& visitor) const override { wrapped_->accept(visitor); }

protected:
    bool equals_same(const symcore::Basic& other) const override {
        return wrapped_->equals(other);
    }
    int compare_same(const symcore::Basic& other) const override {
        return wrapped_->compare(other);
    }

private:
    symbolic::Expression wrapped_;
};

inline symbolic::Condition forced_condition(const symbolic::Expression& e) {
    return symcore::make_rcp<const ForcedCondition>(e);
}

} // namespace velk::test_support
