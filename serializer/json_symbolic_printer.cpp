#include "serializer/json_symbolic_printer.h"

#include <cmath>
#include <stdexcept>

#include "symbolic/core/functions.h"
#include "symbolic/core/logic.h"
#include "symbolic/core/number.h"
#include "symbolic/special_functions.h"
#include "types/structure.h"

namespace velk {
namespace serializer {

namespace {

// Longer argument lists would nest deeper than the parser reads back.
constexpr std::size_t max_right_nested_arguments = 32;

} // namespace

// Two arguments per level, nested to the right; the maker gives a lone remaining argument
// back bare, which ends the nesting. A long list is split in halves instead, so that its
// nesting grows with the logarithm of its length.
std::string JSONSymbolicPrinter::nested(const symcore::vec_basic& args, const char* name,
                                        symcore::RCP<const symcore::Basic> (*make)(const symcore::vec_basic&)) {
    if (args.size() == 1) return apply(args[0]);
    const std::size_t split = args.size() <= max_right_nested_arguments ? 1 : args.size() / 2;
    std::string first = apply(make(symcore::vec_basic(args.begin(), args.begin() + split)));
    std::string rest = apply(make(symcore::vec_basic(args.begin() + split, args.end())));
    return std::string(name) + "(" + first + ", " + rest + ")";
}

void JSONSymbolicPrinter::bvisit(const symcore::Max& x) { str_ = nested(x.get_vec(), "max", symcore::max); }
void JSONSymbolicPrinter::bvisit(const symcore::Min& x) { str_ = nested(x.get_vec(), "min", symcore::min); }

void JSONSymbolicPrinter::relation(const symcore::Relational& x, const char* op) {
    std::string lhs = apply(x.get_arg1());
    std::string rhs = apply(x.get_arg2());
    str_ = parenthesize(lhs + op + rhs);
}

void JSONSymbolicPrinter::bvisit(const symcore::StrictLessThan& x) { relation(x, " < "); }
void JSONSymbolicPrinter::bvisit(const symcore::LessThan& x) { relation(x, " <= "); }
void JSONSymbolicPrinter::bvisit(const symcore::Equality& x) { relation(x, " == "); }
void JSONSymbolicPrinter::bvisit(const symcore::Unequality& x) { relation(x, " != "); }

// "1/2" reads back as the rational; the code printer's "1.0/2.0" would read back as a double.
void JSONSymbolicPrinter::bvisit(const symcore::Rational& x) { StrPrinter::bvisit(x); }

void JSONSymbolicPrinter::bvisit(const symcore::RealDouble& x) {
    if (!std::isfinite(x.as_double())) {
        throw std::runtime_error("JSON expression text: a non-finite double cannot be written");
    }
    StrPrinter::bvisit(x);
}

// Any text for NaN would read back as a symbol.
void JSONSymbolicPrinter::bvisit(const symcore::NaN&) {
    throw std::runtime_error("JSON expression text: NaN cannot be written");
}

void JSONSymbolicPrinter::bvisit(const symcore::Infty& x) { StrPrinter::bvisit(x); }
void JSONSymbolicPrinter::bvisit(const symcore::Xor& x) { StrPrinter::bvisit(x); }

// The size of a structure names the structure; the reader resolves the name again. Sizes of
// other types keep the bare "sizeof()".
void JSONSymbolicPrinter::bvisit(const symcore::FunctionSymbol& x) {
    if (const auto* size_of = dynamic_cast<const symbolic::SizeOfTypeFunction*>(&x)) {
        const types::IType& type = size_of->get_type();
        if (type.type_id() == types::TypeID::Structure) {
            str_ = "sizeof(" + static_cast<const types::Structure&>(type).name() + ")";
            return;
        }
    }
    StrPrinter::bvisit(x);
}

} // namespace serializer
} // namespace velk
