#include "python/expression_text.h"

#include "symbolic/integer_parse.h"
#include "symbolic/simplification.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::python {

namespace {

// A name holds integers when its scalar, or the innermost element behind it, is one.
symcore::IntegerNames integer_names_of(const Function& function) {
    return [&function](const std::string& name) {
        if (!function.exists(name)) return false;
        const types::IType& inner = types::peel_to_innermost_element(function.type(name), -1);
        return inner.type_id() == types::TypeID::Scalar &&
               types::is_integer_kind(inner.primitive_type());
    };
}

} // namespace

symbolic::Expression parse_expression(const std::string& text, const Function& function) {
    return symbolic::expand(
        symbolic::simplify(symbolic::parse(text, integer_names_of(function))));
}

bool is_integer_value(const symbolic::Expression& value, const Function& function) {
    return symcore::is_integer_valued(*value, integer_names_of(function));
}

symbolic::Subset parse_subset_text(const std::string& text, const Function& function) {
    symbolic::Subset subset;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        subset.push_back(parse_expression(text.substr(start, comma - start), function));
        start = comma + 1;
    }
    return subset;
}

} // namespace velk::python
