#pragma once

#include "symbolic/core/printers.h"

namespace velk {
namespace serializer {

// The expression text of the JSON form. Every text it writes reads back through the JSON
// readers as an equal expression, so it departs from the code printer wherever the code
// printer's C spelling would not: maxima and minima as "max(a, b)" and "min(a, b)" nested to
// the right (long argument lists in halves), relations in their own parentheses, rationals
// exact ("1/2"), complex infinity and Xor, and the size of a structure as "sizeof(name)" so
// that the reader can find the structure again. Absolute value, ceiling and truncation keep
// the code printer's C names ("fabs(", "ceil(", "trunc("), which other readers of documents
// expect; the parser reads them (and the core's own names) back as the same kinds. NaN and
// non-finite doubles have no text that reads back; they are refused with std::runtime_error.
class JSONSymbolicPrinter : public symcore::BaseVisitor<JSONSymbolicPrinter, symcore::CodePrinter> {
public:
    using symcore::CodePrinter::bvisit;
    void bvisit(const symcore::Max& x);
    void bvisit(const symcore::Min& x);
    void bvisit(const symcore::StrictLessThan& x);
    void bvisit(const symcore::LessThan& x);
    void bvisit(const symcore::Equality& x);
    void bvisit(const symcore::Unequality& x);
    void bvisit(const symcore::Rational& x);
    void bvisit(const symcore::RealDouble& x);
    void bvisit(const symcore::NaN& x);
    void bvisit(const symcore::Infty& x);
    void bvisit(const symcore::Xor& x);
    void bvisit(const symcore::FunctionSymbol& x);

private:
    void relation(const symcore::Relational& x, const char* op);
    std::string nested(const symcore::vec_basic& args, const char* name,
                       symcore::RCP<const symcore::Basic> (*make)(const symcore::vec_basic&));
};

} // namespace serializer
} // namespace velk
