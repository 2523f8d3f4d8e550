/*
 * Rewrites a size expression symbol by symbol, so that the narrow integer containers of the
 * function enter its arithmetic as 64-bit values.
 */
#include "library_nodes/math/wide_sizes.h"

#include "symbolic/special_functions.h"
#include "types/scalar.h"

namespace velk::math {

symbolic::Expression widened(const Function& function, const symbolic::Expression& e) {
    symbolic::Expression result = e;
    for (const symbolic::Symbol& symbol : symbolic::atoms(e)) {
        const std::string& name = symbol->get_name();
        if (!function.exists(name)) continue;
        const types::IType& type = function.type(name);
        if (type.type_id() != types::TypeID::Scalar) continue;
        const types::PrimitiveType primitive = type.primitive_type();
        // With n as Int32 and m as Int64, n * m becomes zext_i64(n) * m: only the narrow factor is
        // wrapped.
        if (!types::is_integer_kind(primitive) || types::bit_width(primitive) >= 64) continue;
        result = symbolic::subs(result, symbol, symbolic::zext_i64(symbol));
    }
    return result;
}

}  // namespace velk::math
