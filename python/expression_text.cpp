/*
 * Turns text into symbolic expressions, one alone or a list cut at its commas.
 */
#include "python/expression_text.h"

#include "ir/integer_names.h"
#include "symbolic/integer_parse.h"
#include "symbolic/simplification.h"

namespace velk::python {

symbolic::Expression parse_expression(const std::string& text, const Function& function) {
    return symbolic::expand(
        symbolic::simplify(symbolic::parse(text, integer_names(function))));
}

symbolic::Subset parse_subset_text(const std::string& text, const Function& function) {
    symbolic::Subset subset;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        // For "i,j" the pieces start at 0 and 2; start then becomes 4, past the size 3, and the
        // loop ends. An empty piece between two commas still reaches the parser.
        if (comma == std::string::npos) comma = text.size();
        subset.push_back(parse_expression(text.substr(start, comma - start), function));
        start = comma + 1;
    }
    return subset;
}

} // namespace velk::python
