#include "symbolic/core/visitor.h"

#include "symbolic/core/add.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/logic.h"
#include "symbolic/core/mul.h"
#include "symbolic/core/number.h"
#include "symbolic/core/pow.h"
#include "symbolic/core/symbol.h"

namespace symcore {

// Every kind dispatches to the visit overload of its own class.
#define SYMCORE_ACCEPT(K) \
    void K::accept(Visitor& v) const { v.visit(*this); }
SYMCORE_FOR_EACH_KIND(SYMCORE_ACCEPT)
#undef SYMCORE_ACCEPT

} // namespace symcore
