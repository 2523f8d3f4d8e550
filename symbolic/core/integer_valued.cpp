/*
 * Decides by structural recursion: leaves answer from their kind or through the caller's
 * integer_names, composites need their operands to pass, and unrecognised kinds give false, so
 * false means not established rather than proven non-integer.
 */
#include "symbolic/core/integer_valued.h"

#include "symbolic/core/add.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/mul.h"
#include "symbolic/core/number.h"
#include "symbolic/core/pow.h"
#include "symbolic/core/symbol.h"

namespace symcore {

bool is_integer_valued(const Basic& e, const IntegerNames& integer_names) {
    const auto all = [&](const vec_basic& args) {
        for (const auto& a : args) {
            if (!is_integer_valued(*a, integer_names)) return false;
        }
        return true;
    };
    if (is_a<Integer>(e)) return true;
    if (is_a<Symbol>(e)) return integer_names(down_cast<Symbol>(e).get_name());
    if (is_a<FunctionSymbol>(e)) {
        const std::string& name = down_cast<FunctionSymbol>(e).get_name();
        // These names are accepted before the callback is asked, and their arguments are not
        // examined.
        if (name == "idiv" || name == "imod" || name == "iabs" || name == "zext_i64" ||
            name == "trunc_i32") {
            return true;
        }
        return integer_names(name);
    }
    if (is_a<Add>(e) || is_a<Mul>(e) || is_a<Max>(e) || is_a<Min>(e) || is_a<Abs>(e)) {
        return all(e.get_args());
    }
    if (is_a<Pow>(e)) {
        const auto& power = down_cast<Pow>(e);
        // The exponent must be a literal: for integer x, x**2 passes while x**n fails, since n
        // could be negative.
        return is_a<Integer>(*power.get_exp()) &&
               !down_cast<Integer>(*power.get_exp()).is_negative() &&
               is_integer_valued(*power.get_base(), integer_names);
    }
    return false;
}

} // namespace symcore
