/*
 * Decides whether names and expressions are integers by giving the symbolic core a lookup into the
 * function's container types.
 */
#include "ir/integer_names.h"

#include "types/utils.h"

namespace velk {

symcore::IntegerNames integer_names(const Function& function) {
    return [&function](const std::string& name) {
        if (!function.exists(name)) return false;
        const types::IType& inner = types::peel_to_innermost_element(function.type(name), -1);
        return inner.type_id() == types::TypeID::Scalar &&
               types::is_integer_kind(inner.primitive_type());
    };
}

bool is_integer_valued(const symbolic::Expression& value, const Function& function) {
    // The expression is dereferenced without a null test, so it must not be null.
    return symcore::is_integer_valued(*value, integer_names(function));
}

} // namespace velk
