#include "symbolic/integer_parse.h"

namespace velk {
namespace symbolic {

Expression parse(const std::string& text, const symcore::IntegerNames& integer_names) {
    Expression e = symcore::parse(text, [&](const std::string& name) {
        return name == "true" || name == "false" || integer_names(name);
    });
    e = subs(e, symcore::symbol("true"), integer(1));
    e = subs(e, symcore::symbol("false"), integer(0));
    return e;
}

} // namespace symbolic
} // namespace velk
