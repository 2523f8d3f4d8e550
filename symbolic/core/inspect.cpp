#include "symbolic/core/inspect.h"

#include <type_traits>
#include <unordered_set>
#include <vector>

#include "symbolic/core/add.h"
#include "symbolic/core/mul.h"

namespace symcore {

namespace {

// Visits every node reachable through the stored members (a sum's terms and coefficients,
// a product's coefficient, bases and exponents; the arguments of anything else). Atoms are
// the same as over get_args(), without building the c*t and b**e nodes. Raw pointers
// suffice: every child is owned by its parent, which outlives the walk. Only composite
// nodes held by more than one handle can be met twice; remembering just those keeps shared
// sub-expressions from being walked again at the cost of almost no bookkeeping.
template <class F>
class MemberWalker {
public:
    explicit MemberWalker(F& f) : f_(f) {}

    // True when f asked to stop.
    bool walk(const Basic& e) {
        if (f_(e)) return true;
        TypeID t = e.get_type_code();
        if (t <= TypeID::Symbol || t == TypeID::BooleanAtom) return false;
        if (e.use_count() > 1 && !first_visit(&e)) return false;
        switch (t) {
        case TypeID::Add: {
            const auto& a = down_cast<Add>(e);
            if (f_(*a.get_coef())) return true;
            for (const auto& [term, c] : a.get_dict()) {
                if (walk(*term) || f_(*c)) return true;
            }
            return false;
        }
        case TypeID::Mul: {
            const auto& m = down_cast<Mul>(e);
            if (f_(*m.get_coef())) return true;
            for (const auto& [b, x] : m.get_dict()) {
                if (walk(*b) || walk(*x)) return true;
            }
            return false;
        }
        default:
            for (const auto& a : e.get_args()) {
                if (walk(*a)) return true;
            }
            return false;
        }
    }

private:
    bool first_visit(const Basic* e) {
        if (seen_.size() < 32) {
            for (const Basic* s : seen_) {
                if (s == e) return false;
            }
            seen_.push_back(e);
            return true;
        }
        if (big_.empty()) big_.insert(seen_.begin(), seen_.end());
        return big_.insert(e).second;
    }

    F& f_;
    std::vector<const Basic*> seen_;
    std::unordered_set<const Basic*> big_;
};

template <class F>
void walk_members(const Basic& root, F&& f) {
    MemberWalker<std::remove_reference_t<F>> w(f);
    w.walk(root);
}

set_basic collect_members(const RCP<const Basic>& e, TypeID kind) {
    set_basic out;
    walk_members(*e, [&](const Basic& b) {
        if (b.get_type_code() == kind) out.insert(RCP<const Basic>(&b));
        return false;
    });
    return out;
}

} // namespace

set_basic collect(const RCP<const Basic>& e, const std::function<bool(const Basic&)>& pred) {
    set_basic out;
    std::unordered_set<RCP<const Basic>, RCPBasicHash, RCPBasicKeyEq> seen;
    std::vector<RCP<const Basic>> stack{e};
    while (!stack.empty()) {
        RCP<const Basic> x = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(x).second) continue;
        if (pred(*x)) out.insert(x);
        for (auto& a : x->get_args()) stack.push_back(std::move(a));
    }
    return out;
}

set_basic free_symbols(const RCP<const Basic>& e) { return collect_members(e, TypeID::Symbol); }

bool has_symbol(const Basic& e, const Symbol& s) {
    if (e.get_type_code() == TypeID::Symbol) return eq(e, s);
    bool found = false;
    walk_members(e, [&](const Basic& b) {
        found = b.get_type_code() == TypeID::Symbol && eq(b, s);
        return found;
    });
    return found;
}

set_basic function_symbols(const RCP<const Basic>& e) { return collect_members(e, TypeID::FunctionSymbol); }

set_basic products(const RCP<const Basic>& e) {
    return collect(e, [](const Basic& b) { return b.get_type_code() == TypeID::Mul; });
}

set_basic infinities(const RCP<const Basic>& e) { return collect_members(e, TypeID::Infty); }

} // namespace symcore
