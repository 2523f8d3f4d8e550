#pragma once

// Booleans: the two constants, relations and connectives.

#include "symbolic/core/basic.h"

namespace symcore {

class Boolean : public Basic {
protected:
    using Basic::Basic;
};

class BooleanAtom final : public Boolean {
public:
    static constexpr TypeID type_code_id = TypeID::BooleanAtom;
    explicit BooleanAtom(bool value);
    bool get_val() const noexcept { return value_; }
    vec_basic get_args() const override { return {}; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    bool value_;
};

const RCP<const BooleanAtom>& boolean_true();
const RCP<const BooleanAtom>& boolean_false();
inline RCP<const BooleanAtom> boolean(bool b) { return b ? boolean_true() : boolean_false(); }

// Two sides in the stored orientation: a < b is StrictLessThan(a, b), a > b is StrictLessThan(b, a).
class Relational : public Boolean {
public:
    const RCP<const Basic>& get_arg1() const noexcept { return lhs_; }
    const RCP<const Basic>& get_arg2() const noexcept { return rhs_; }
    vec_basic get_args() const override { return {lhs_, rhs_}; }
protected:
    Relational(TypeID t, RCP<const Basic> lhs, RCP<const Basic> rhs);
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    RCP<const Basic> lhs_, rhs_;
};

#define SYMCORE_RELATION(K)                                                                  \
    class K final : public Relational {                                                      \
    public:                                                                                  \
        static constexpr TypeID type_code_id = TypeID::K;                                    \
        K(RCP<const Basic> lhs, RCP<const Basic> rhs)                                        \
            : Relational(type_code_id, std::move(lhs), std::move(rhs)) {}                    \
        void accept(Visitor& v) const override;                                              \
    };
SYMCORE_RELATION(Equality)
SYMCORE_RELATION(Unequality)
SYMCORE_RELATION(LessThan)        // a <= b
SYMCORE_RELATION(StrictLessThan)  // a < b
#undef SYMCORE_RELATION

// And, Or and Xor hold their operands as a set in the total order.
class Connective : public Boolean {
public:
    const set_boolean& get_container() const noexcept { return args_; }
    vec_basic get_args() const override;
protected:
    Connective(TypeID t, set_boolean args);
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    set_boolean args_;
};

#define SYMCORE_CONNECTIVE(K)                                                                \
    class K final : public Connective {                                                      \
    public:                                                                                  \
        static constexpr TypeID type_code_id = TypeID::K;                                    \
        explicit K(set_boolean args) : Connective(type_code_id, std::move(args)) {}          \
        void accept(Visitor& v) const override;                                              \
    };
SYMCORE_CONNECTIVE(And)
SYMCORE_CONNECTIVE(Or)
SYMCORE_CONNECTIVE(Xor)
#undef SYMCORE_CONNECTIVE

class Not final : public Boolean {
public:
    static constexpr TypeID type_code_id = TypeID::Not;
    explicit Not(RCP<const Boolean> arg);
    const RCP<const Boolean>& get_arg() const noexcept { return arg_; }
    vec_basic get_args() const override { return {arg_}; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    RCP<const Boolean> arg_;
};

// Relation makers fold to a constant when both sides are numbers (infinities included; a
// NaN side folds Eq to false, Ne to true, the orders to false) or structurally identical
// (Eq(x, x) true, Lt(x, x) false, Le(x, x) true). Gt and Ge build the reversed
// StrictLessThan and LessThan. Lt/Le of two boolean constants throw SymbolicException
// "Invalid comparison of Boolean objects."; Eq and Ne accept boolean operands. Eq and Ne also
// fold when the sides differ by a finite constant (Eq(n + 1, n) is false); complex infinity
// compared by order stays unevaluated.
RCP<const Boolean> Eq(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Boolean> Ne(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Boolean> Lt(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Boolean> Le(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Boolean> Gt(const RCP<const Basic>& a, const RCP<const Basic>& b);
RCP<const Boolean> Ge(const RCP<const Basic>& a, const RCP<const Basic>& b);

// A relation becomes its opposite (not a < b is b <= a; not a <= b is b < a; Eq/Ne swap),
// constants flip, And/Or by De Morgan, Not(Not x) is x, anything else is wrapped in Not.
RCP<const Boolean> logical_not(const RCP<const Boolean>& b);
// Flatten same-kind operands, absorbing constant wins, identity dropped, a complementary
// pair (x and logical_not(x)) folds, one operand comes back bare, none gives the identity.
RCP<const Boolean> logical_and(const set_boolean& args);
RCP<const Boolean> logical_or(const set_boolean& args);
// Xor exists only as an "other boolean": false operands are dropped and equal operands cancel
// in pairs (the operand set could not hold both copies); one operand comes back bare, none
// gives false. Nothing else folds.
RCP<const Boolean> logical_xor(const vec_boolean& args);

} // namespace symcore
