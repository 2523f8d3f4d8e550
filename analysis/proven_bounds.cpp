#include "analysis/proven_bounds.h"

#include "symbolic/extreme_values.h"

namespace velk::analysis {

bool proven_at_least(const symbolic::Expression& e, std::int64_t value,
                     const symbolic::AssumptionMap& assumptions) {
    if (e.is_null()) return false;
    const symbolic::SymbolSet none;
    const symbolic::Expression least = symbolic::integer(value);
    // Each family gives a valid lower bound, so any one of them deciding suffices.
    for (const symbolic::Expression& bound :
         {e, symbolic::minimum_new(e, none, assumptions, false),
          symbolic::minimum_new(e, none, assumptions, true),
          symbolic::minimum(e, none, assumptions)}) {
        if (!bound.is_null() && symbolic::is_true(symbolic::Le(least, bound))) return true;
    }
    return false;
}

}  // namespace velk::analysis
