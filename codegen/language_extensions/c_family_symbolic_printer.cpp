#include "codegen/language_extensions/c_family_symbolic_printer.h"

#include <algorithm>
#include <stdexcept>

#include "codegen/language_extensions/printable_name.h"
#include "codegen/runtime_helpers.h"
#include "ir/integer_names.h"
#include "ir/literal_rule.h"
#include "symbolic/special_functions.h"

namespace velk::codegen {

using symcore::Basic;
using symcore::RCP;

namespace {

bool is_rational(const Basic& e, long long num, long long den) {
    return symcore::eq(e, *symcore::rational(num, den));
}

void expect_arguments(const symcore::FunctionSymbol& x, std::size_t count) {
    // A parsed call may carry any number of arguments; dropping or missing one would change
    // what the generated code computes.
    if (x.get_vec().size() != count) {
        throw std::runtime_error("Function symbol " + x.get_name() + " takes " +
                                 std::to_string(count) + " argument(s)");
    }
}

} // namespace

bool reads_widened(const Function& function, const std::string& name) {
    if (symbolic::is_nv(symcore::symbol(name))) return true;
    if (!function.exists(name)) return false;
    const types::IType& type = function.type(name);
    if (type.type_id() != types::TypeID::Scalar) return false;
    const types::PrimitiveType kind = type.primitive_type();
    return types::is_integer_kind(kind) && kind != types::PrimitiveType::Int64 &&
           types::bit_width(kind) <= 64;
}

// C has no literal for it: -9223372036854775808 negates a literal too large for every signed
// type, which compilers refuse or read as unsigned.
void CFamilySymbolicPrinter::bvisit(const symcore::Integer& x) {
    if (symbolic::is_smallest_int64(x)) {
        str_ = smallest_int64_literal;
    } else {
        symcore::CodePrinter::bvisit(x);
    }
}

// A term whose coefficient is the smallest Int64 stays added: written as a subtraction, its
// coefficient would be 2^63, beyond every signed type.
void CFamilySymbolicPrinter::bvisit(const symcore::Add& x) {
    const auto& terms = x.get_dict();
    if (std::none_of(terms.begin(), terms.end(),
                     [](const auto& term) { return symbolic::is_smallest_int64(*term.second); })) {
        symcore::CodePrinter::bvisit(x);
        return;
    }
    const auto& constant = *x.get_coef();
    std::string text = symcore::is_a<symcore::Integer>(constant) && constant.is_zero()
                           ? std::string()
                           : apply(constant);
    for (const auto& [term, coefficient] : terms) {
        const bool subtract = coefficient->is_negative() && !symbolic::is_smallest_int64(*coefficient);
        if (!text.empty()) {
            text += subtract ? " - " : " + ";
        } else if (subtract) {
            text += "-";
        }
        text += print_term(subtract ? symcore::neg_num(*coefficient) : coefficient, term);
    }
    str_ = std::move(text);
}

void CFamilySymbolicPrinter::bvisit(const symcore::BooleanAtom& x) {
    str_ = x.get_val() ? "true" : "false";
}

void CFamilySymbolicPrinter::bvisit(const symcore::Not& x) {
    const auto& arg = *x.get_arg();
    std::string operand = apply(arg);
    // The order relations print bare; "!" binds tighter than "<", so without parentheses C
    // would negate the left operand alone.
    if (symcore::is_a<symcore::StrictLessThan>(arg) || symcore::is_a<symcore::LessThan>(arg)) {
        operand = parenthesize(operand);
    }
    str_ = parenthesize("!" + operand);
}

void CFamilySymbolicPrinter::print_connective(const Basic& x, const char* op) {
    std::string text;
    bool first = true;
    for (const auto& arg : x.get_args()) {
        if (!first) text += op;
        text += apply(arg);
        first = false;
    }
    str_ = parenthesize(text);
}

void CFamilySymbolicPrinter::bvisit(const symcore::And& x) { print_connective(x, " && "); }
void CFamilySymbolicPrinter::bvisit(const symcore::Or& x) { print_connective(x, " || "); }

void CFamilySymbolicPrinter::bvisit(const symcore::Symbol& x) {
    const std::string& name = x.get_name();
    if (symbolic::is_nullptr(symbolic::symbol(name))) {
        str_ = null_pointer();
        return;
    }
    check_printable_name(name);
    if (function_.is_external(name)) {
        check_printable_name(externals_prefix_);
        str_ = address_as_integer("&" + externals_prefix_ + name);
    } else if (function_.exists(name) &&
               function_.type(name).type_id() == types::TypeID::Pointer) {
        str_ = pointer_as_integer(name);
    } else if (reads_widened(function_, name)) {
        str_ = "((long long) " + name + ")";
    } else {
        str_ = name;
    }
}

void CFamilySymbolicPrinter::bvisit(const symcore::Infty& x) {
    if (x.is_positive_infinity()) {
        str_ = "INFINITY";
    } else if (x.is_negative_infinity()) {
        str_ = "-INFINITY";
    } else {
        symcore::CodePrinter::bvisit(x);  // complex infinity has no spelling: refused
    }
}

// Two operands per call, nested to the right; "the rest" is rebuilt with the core's maker,
// which gives a lone remaining argument back bare.
void CFamilySymbolicPrinter::print_extremum(const symcore::vec_basic& args, bool is_min) {
    if (args.size() == 1) {
        str_ = apply(args[0]);
        return;
    }
    std::string first = apply(args[0]);
    symcore::vec_basic rest(args.begin() + 1, args.end());
    std::string others = apply(is_min ? symcore::min(rest) : symcore::max(rest));
    str_ = (is_min ? min_function() : max_function()) + "(" + first + ", " + others + ")";
}

void CFamilySymbolicPrinter::bvisit(const symcore::Min& x) { print_extremum(x.get_vec(), true); }
void CFamilySymbolicPrinter::bvisit(const symcore::Max& x) { print_extremum(x.get_vec(), false); }

void CFamilySymbolicPrinter::bvisit(const symcore::Equality& x) {
    std::string lhs = apply(x.get_arg1());
    std::string rhs = apply(x.get_arg2());
    str_ = "(" + lhs + " == " + rhs + ")";
}

void CFamilySymbolicPrinter::bvisit(const symcore::Unequality& x) {
    std::string lhs = apply(x.get_arg1());
    std::string rhs = apply(x.get_arg2());
    str_ = "(" + lhs + " != " + rhs + ")";
}

// The conditional keeps the operand's own type, so an Int64 stays 64 bits wide; fabs would
// go through a double (inexact past 2^53) and is no index or operand of "%".
void CFamilySymbolicPrinter::print_integer_abs(const RCP<const Basic>& arg) {
    // A literal would make the conditional an int; its absolute value is the same number.
    if (symcore::is_a<symcore::Integer>(*arg) && !symbolic::is_smallest_int64(*arg)) {
        str_ = apply(symcore::abs(arg));
        return;
    }
    std::string a = apply(arg);
    str_ = "((" + a + ") < 0 ? -(" + a + ") : (" + a + "))";
}

// Integer containers hold integers, and so do the GPU index symbols a kernel's indices are
// written in.
bool CFamilySymbolicPrinter::is_integer(const RCP<const Basic>& e) const {
    const symcore::IntegerNames containers = integer_names(function_);
    return symcore::is_integer_valued(*e, [&](const std::string& name) {
        return containers(name) || symbolic::is_nv(symcore::symbol(name));
    });
}

void CFamilySymbolicPrinter::bvisit(const symcore::Abs& x) {
    if (is_integer(x.get_arg())) {
        print_integer_abs(x.get_arg());
    } else {
        symcore::CodePrinter::bvisit(x);
    }
}

void CFamilySymbolicPrinter::bvisit(const symcore::FunctionSymbol& x) {
    const std::string& name = x.get_name();
    const auto& args = x.get_vec();
    if (name == "trunc_i32") {
        // The truncated value is read back as a 64-bit one, as every integer is.
        expect_arguments(x, 1);
        str_ = "((long long) ((int) ((unsigned int) ((unsigned long long) (" + apply(args[0]) +
               ")))))";
    } else if (name == "zext_i64") {
        expect_arguments(x, 1);
        str_ = "((long long) ((unsigned long long) (" + apply(args[0]) + ")))";
    } else if (name == "idiv") {
        expect_arguments(x, 2);
        std::string dividend = apply(args[0]);
        std::string divisor = apply(args[1]);
        str_ = "((" + dividend + ") / (" + divisor + "))";
    } else if (name == "imod") {
        // C's remainder has the sign of the dividend, as "imod" does.
        expect_arguments(x, 2);
        std::string dividend = apply(args[0]);
        std::string divisor = apply(args[1]);
        str_ = "((" + dividend + ") % (" + divisor + "))";
    } else if (name == "iabs") {
        expect_arguments(x, 1);
        print_integer_abs(args[0]);
    } else if (name == "sizeof") {
        // size_t is unsigned: a difference below zero would wrap.
        const auto& size_of = dynamic_cast<const symbolic::SizeOfTypeFunction&>(x);
        str_ = "((long long) sizeof(" + type_declaration(size_of.get_type()) + "))";
    } else if (name == "malloc_usable_size") {
        expect_arguments(x, 1);
        // The block size of a heap pointer: anything but a plain symbol (after a
        // substitution, say) names no block.
        if (!symcore::is_a<symcore::Symbol>(*args[0])) {
            throw std::runtime_error("malloc_usable_size: argument is not a symbol");
        }
        const std::string& pointer = symcore::down_cast<symcore::Symbol>(*args[0]).get_name();
        check_printable_name(pointer);
        str_ = "((long long) malloc_usable_size(" + pointer + "))";
    } else {
        throw std::runtime_error("Unsupported function symbol: " + name);
    }
}

void CFamilySymbolicPrinter::_print_pow(std::ostringstream& o, const RCP<const Basic>& base,
                                        const RCP<const Basic>& exp) {
    std::string b = apply(base);
    if (is_rational(*exp, 1, 2)) {
        o << "sqrt(" << b << ")";
    } else if (is_rational(*exp, 1, 3)) {
        o << "cbrt(" << b << ")";
    } else if (symcore::eq(*exp, *symcore::integer(2))) {
        o << "((" << b << ") * (" << b << "))";
    } else {
        o << runtime::sym_pow << "(" << b << ", " << apply(exp) << ")";
    }
}

} // namespace velk::codegen
