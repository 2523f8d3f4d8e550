/*
 * Wraps the symcore library for the rest of the program. Arithmetic, relations and logic pass
 * straight through, while the functions after them add what the core is not asked for directly: a
 * reserved null pointer symbol, queries that accept an empty expression, and checks on the 64-bit
 * range of integers. Symbols should be created through symbol(), which refuses the spellings of a
 * null pointer; __nullptr__() is the way to obtain that one.
 */
#include "symbolic/symbolic.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <typeinfo>

#include "ir/exceptions.h"

namespace velk {
namespace symbolic {

// The type behind int64_t differs between platforms (long on 64-bit Linux), so the cast fixes
// which argument type the core receives.
Expression integer(std::int64_t value) { return symcore::integer(static_cast<long long>(value)); }
Expression zero() { return integer(0); }
Expression one() { return integer(1); }

Condition __true__() { return symcore::boolean_true(); }
Condition __false__() { return symcore::boolean_false(); }

Expression add(const Expression& a, const Expression& b) { return symcore::add(a, b); }
Expression sub(const Expression& a, const Expression& b) { return symcore::sub(a, b); }
Expression mul(const Expression& a, const Expression& b) { return symcore::mul(a, b); }
Expression pow(const Expression& a, const Expression& b) { return symcore::pow(a, b); }

Condition Eq(const Expression& a, const Expression& b) { return symcore::Eq(a, b); }
Condition Ne(const Expression& a, const Expression& b) { return symcore::Ne(a, b); }
Condition Lt(const Expression& a, const Expression& b) { return symcore::Lt(a, b); }
Condition Gt(const Expression& a, const Expression& b) { return symcore::Gt(a, b); }
Condition Le(const Expression& a, const Expression& b) { return symcore::Le(a, b); }
Condition Ge(const Expression& a, const Expression& b) { return symcore::Ge(a, b); }

Condition Not(const Condition& c) { return symcore::logical_not(c); }
Condition And(const Condition& a, const Condition& b) { return symcore::logical_and({a, b}); }
Condition Or(const Condition& a, const Condition& b) { return symcore::logical_or({a, b}); }

Expression min(const Expression& a, const Expression& b) { return symcore::min({a, b}); }
Expression max(const Expression& a, const Expression& b) { return symcore::max({a, b}); }

Expression expand(const Expression& e) { return symcore::expand(e); }

Symbol symbol(const std::string& name) {
    // The comparison is exact and case-sensitive. Refusing these names keeps a null pointer from
    // turning into an ordinary symbol that is_nullptr would not recognise.
    if (name == "null" || name == "NULL" || name == "nullptr") {
        throw InvalidVELKException(name + " is not a valid symbol");
    }
    return symcore::symbol(name);
}

namespace {
const char* const kNullptrName = "__tovan_nullptr";
}

Symbol __nullptr__() { return symcore::symbol(kNullptrName); }
// Recognition is by name, so s need not be the very object __nullptr__() returned, but it must not
// be null.
bool is_nullptr(const Symbol& s) { return s->get_name() == kNullptrName; }
bool is_pointer(const Symbol& s) { return is_nullptr(s); }

bool uses(const Expression& e, const Symbol& s) {
    if (e.is_null() || s.is_null()) return false;
    return symcore::has_symbol(*e, *s);
}

// Builds the symbol through symbol(), so asking about "null", "NULL" or "nullptr" throws instead
// of answering false.
bool uses(const Expression& e, const std::string& name) { return uses(e, symbol(name)); }

SymbolSet atoms(const Expression& e) {
    SymbolSet result;
    if (e.is_null()) return result;
    // Exact class only: subclasses of Symbol are not plain symbols.
    const auto found = symcore::collect(e, [](const symcore::Basic& b) {
        return typeid(b) == typeid(symcore::Symbol);
    });
    for (const auto& node : found) result.insert(symcore::rcp_static_cast<const symcore::Symbol>(node));
    return result;
}

// Counts nodes as they would be written out, so a subexpression used twice counts twice: x + y has
// 3, the sum and its two terms. Any result above limit is reported as limit + 1, and an empty
// expression as 0.
std::size_t written_size(const Expression& e, std::size_t limit) {
    std::unordered_map<const symcore::Basic*, std::size_t> sizes;
    // A lambda cannot name itself, so it receives itself as the first argument in order to
    // recurse.
    const auto size = [&](const auto& self, const Expression& part) -> std::size_t {
        if (const auto it = sizes.find(part.get()); it != sizes.end()) return it->second;
        std::size_t nodes = 1;
        for (const Expression& arg : part->get_args()) {
            if (nodes > limit) break;
            nodes += self(self, arg);
        }
        // The cap keeps the counts from growing without bound when subexpressions repeat. With
        // limit 2, x + y reaches 3, which is limit + 1 and reads as "too large".
        nodes = std::min(nodes, limit + 1);
        sizes.emplace(part.get(), nodes);
        return nodes;
    };
    return e.is_null() ? 0 : size(size, e);
}

// Judges by the kind of the top node only: a plain symbol or a function call answers false even
// where it is used as a truth value.
bool is_boolean_kind(const Expression& e) {
    if (e.is_null()) return false;
    switch (e->get_type_code()) {
        case symcore::TypeID::BooleanAtom:
        case symcore::TypeID::Equality:
        case symcore::TypeID::Unequality:
        case symcore::TypeID::LessThan:
        case symcore::TypeID::StrictLessThan:
        case symcore::TypeID::And:
        case symcore::TypeID::Or:
        case symcore::TypeID::Not:
        case symcore::TypeID::Xor: return true;
        default: return false;
    }
}

// Returns one of the integers in e that do not fit 64 bits, or an empty expression if there is
// none. Finding one tells a caller that as_int() would throw on it.
Expression integer_beyond_64_bits(const Expression& e) {
    if (e.is_null()) return {};
    const auto found = symcore::collect(e, [](const symcore::Basic& b) {
        if (!symcore::is_a<symcore::Integer>(b)) return false;
        return !symcore::down_cast<symcore::Integer>(b).as_integer_class().fits_int64();
    });
    if (found.empty()) return {};
    return *found.begin();
}

// The magnitude of this value, 2^63, is one more than the largest 64-bit integer, so its negation
// does not fit. The range check must precede get_int64().
bool is_smallest_int64(const symcore::Basic& e) {
    if (!symcore::is_a<symcore::Integer>(e)) return false;
    const auto& value = symcore::down_cast<symcore::Integer>(e).as_integer_class();
    return value.fits_int64() && value.get_int64() == std::numeric_limits<std::int64_t>::min();
}

bool eq(const Expression& a, const Expression& b) {
    // Also makes two empty expressions equal; past the next line both sides can be dereferenced.
    if (a.get() == b.get()) return true;
    if (a.is_null() || b.is_null()) return false;
    return symcore::eq(*a, *b);
}

bool null_safe_eq(const Expression& a, const Expression& b) {
    if (a.is_null() && b.is_null()) return true;
    if (a.is_null() || b.is_null()) return false;
    return eq(a, b);
}

// Tests for the boolean constant, not for a non-zero number: parse turns the word true into the
// integer 1, which is a different node.
bool is_true(const Expression& e) { return !e.is_null() && eq(e, symcore::boolean_true()); }
bool is_false(const Expression& e) { return !e.is_null() && eq(e, symcore::boolean_false()); }

Expression subs(const Expression& e, const Expression& old, const Expression& new_) {
    symcore::map_basic_basic replacements;
    replacements[old] = new_;
    return symcore::subs(e, replacements);
}

Condition subs(const Condition& c, const Expression& old, const Expression& new_) {
    // The conversion to Expression selects the overload above; passing c itself would call this
    // function again without end. The result must still be a Boolean to be cast back.
    return symcore::rcp_dynamic_cast<const symcore::Boolean>(subs(Expression(c), old, new_));
}

Expression parse(const std::string& text) {
    Expression e = symcore::parse(text);
    // The words true and false arrive from the parser as symbols and become numbers here, so "n +
    // true" is read as n + 1.
    e = subs(e, symcore::symbol("true"), integer(1));
    e = subs(e, symcore::symbol("false"), integer(0));
    return e;
}

} // namespace symbolic
} // namespace velk
