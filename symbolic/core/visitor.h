#pragma once

// Double dispatch over node kinds. BaseVisitor<Derived, Base> routes every visit to the most
// specific Derived::bvisit overload, so a derived printer overrides just the kinds it changes
// (with `using Base::bvisit;` to keep the rest).

#include "symbolic/core/basic.h"

namespace symcore {

class Visitor {
public:
    virtual ~Visitor() = default;
#define SYMCORE_VISIT_DECL(K) virtual void visit(const K&) = 0;
    SYMCORE_FOR_EACH_KIND(SYMCORE_VISIT_DECL)
#undef SYMCORE_VISIT_DECL
};

template <class Derived, class Base = Visitor>
class BaseVisitor : public Base {
public:
    using Base::Base;
#define SYMCORE_VISIT_IMPL(K) \
    void visit(const K& x) override { static_cast<Derived*>(this)->bvisit(x); }
    SYMCORE_FOR_EACH_KIND(SYMCORE_VISIT_IMPL)
#undef SYMCORE_VISIT_IMPL
};

} // namespace symcore
