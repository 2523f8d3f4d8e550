/*
 * Parses typed expression text by having the core parser treat true and false as integer names,
 * then replaces those two symbols with 1 and 0.
 */
#include "symbolic/integer_parse.h"

namespace velk {
namespace symbolic {

namespace {

Expression true_and_false_as_integers(Expression e) {
    e = subs(e, symcore::symbol("true"), integer(1));
    e = subs(e, symcore::symbol("false"), integer(0));
    return e;
}

// The returned function holds integer_names by reference, so it must not outlive that argument.
symcore::IntegerNames with_truth_values(const symcore::IntegerNames& integer_names) {
    return [&](const std::string& name) {
        return name == "true" || name == "false" || integer_names(name);
    };
}

} // namespace

Expression parse(const std::string& text, const symcore::IntegerNames& integer_names) {
    return true_and_false_as_integers(symcore::parse(text, with_truth_values(integer_names)));
}

} // namespace symbolic
} // namespace velk
