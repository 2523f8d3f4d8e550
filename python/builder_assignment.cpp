#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/literal_rule.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;
using data_flow::TaskletCode;

namespace {

using Access = ContainerAccess;

// name or name(index), with nothing after the parenthesis that closes the index (blanks
// aside): whatever stood there would otherwise be dropped without a word.
Access split_target(const std::string& text, const Function& function) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos) return {text, std::nullopt};
    int depth = 1;
    std::size_t close = open + 1;
    for (; close < text.size(); ++close) {
        if (text[close] == '(') ++depth;
        if (text[close] == ')' && --depth == 0) break;
    }
    if (depth != 0) throw std::runtime_error("Invalid target format: unbalanced parentheses");
    if (text.find_first_not_of(" \t", close + 1) != std::string::npos) {
        throw std::runtime_error("Invalid target format: text after the index: " +
                                 text.substr(close + 1));
    }
    return {text.substr(0, open), parse_expression(text.substr(open + 1, close - open - 1), function)};
}

symbolic::Subset subset_of(const Access& access) {
    return access.index ? symbolic::Subset{*access.index} : symbolic::Subset{};
}

bool is_floating_point(types::PrimitiveType type) {
    using types::PrimitiveType;
    const auto kind = static_cast<std::uint32_t>(type);
    return kind >= static_cast<std::uint32_t>(PrimitiveType::Half) &&
           kind <= static_cast<std::uint32_t>(PrimitiveType::PPC_FP128);
}

// The pointee of a pointer, the element of an array, the type itself otherwise.
const types::IType& element_type_of(const types::IType& type) {
    if (type.type_id() == types::TypeID::Pointer) {
        return static_cast<const types::Pointer&>(type).pointee_type();
    }
    if (type.type_id() == types::TypeID::Array) {
        return static_cast<const types::Array&>(type).element_type();
    }
    return type;
}

bool is_minus_one(const symbolic::Expression& e) {
    if (symcore::is_a<symcore::Integer>(*e)) {
        return symcore::down_cast<symcore::Integer>(*e).is_minus_one();
    }
    if (symcore::is_a<symcore::RealDouble>(*e)) {
        return symcore::down_cast<symcore::RealDouble>(*e).as_double() == -1.0;
    }
    return false;
}

// The factor of -1 * factor, or null for any other term.
symbolic::Expression negated_operand(const symbolic::Expression& term) {
    if (!symcore::is_a<symcore::Mul>(*term)) return {};
    symcore::vec_basic factors = term->get_args();
    if (factors.size() != 2 || !is_minus_one(factors[0])) return {};
    return factors[1];
}

bool is_reciprocal(const symbolic::Expression& e) {
    if (!symcore::is_a<symcore::Pow>(*e)) return false;
    const auto& power = symcore::down_cast<symcore::Pow>(*e);
    return symcore::is_a<symcore::Integer>(*power.get_exp()) &&
           symcore::down_cast<symcore::Integer>(*power.get_exp()).is_minus_one();
}

bool is_power_of_two(const symcore::integer_class& value) {
    return value.sign() > 0 &&
           symcore::pow(symcore::integer_class(2), value.bit_length() - 1) == value;
}

// False for a floating-point constant with a fractional part; true for everything else.
bool is_whole(const symbolic::Expression& e) {
    if (!symcore::is_a<symcore::RealDouble>(*e)) return true;
    const double value = symcore::down_cast<symcore::RealDouble>(*e).as_double();
    return std::trunc(value) == value;
}

// The nearest double, as a C floating-point literal.
std::string floating_literal(const symcore::Rational& rational) {
    const double value = rational.get_num().to_double() / rational.get_den().to_double();
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// The printed operand; a rational constant read as C text would be an integer division
// ("1/2" is 0), so a floating-point operand is written as the nearest double instead.
std::string operand_text(const symbolic::Expression& operand, bool floating) {
    if (floating && symcore::is_a<symcore::Rational>(*operand)) {
        return floating_literal(symcore::down_cast<symcore::Rational>(*operand));
    }
    return operand->__str__();
}

bool names_pointer_without_index(const Function& function, const Access& access) {
    return !access.index && function.exists(access.name) &&
           function.type(access.name).type_id() == types::TypeID::Pointer;
}

} // namespace

// An operand is exactly a container (name), an element of one (name(index)) or a number.
// Anything else would be pasted into the tasklet as a constant's text: a read of a container
// inside it would be in no memlet, and the rest of a compound text would be lost.
AssignmentOperand PyStructuredVELKBuilder::operand_of(
    const symbolic::Expression& expression, const types::IType& element_type, bool floating,
    const std::string& value) const {
    const Function& function = builder().subject();
    const auto unsupported = [&]() {
        return std::runtime_error("Unsupported assignment expression: " + value);
    };
    std::string literal;
    if (symbolic::is_smallest_int64(*expression)) {
        literal = smallest_int64_literal;
    } else if (symcore::is_a<symcore::Integer>(*expression) ||
               symcore::is_a<symcore::RealDouble>(*expression)) {
        literal = expression->__str__();
    } else if (symcore::is_a<symcore::Rational>(*expression)) {
        if (!floating) throw unsupported();
        literal = operand_text(expression, floating);
    } else if (symcore::is_a<symcore::Symbol>(*expression)) {
        Access access{symcore::down_cast<symcore::Symbol>(*expression).get_name(), std::nullopt};
        if (!function.exists(access.name)) throw unsupported();
        // Addresses are not scalars.
        if (names_pointer_without_index(function, access)) throw unsupported();
        return {std::move(access), {}};
    } else if (const symcore::Basic& node = *expression;
               typeid(node) == typeid(symcore::FunctionSymbol)) {
        const auto& element = symcore::down_cast<symcore::FunctionSymbol>(*expression);
        if (element.get_vec().size() != 1 || !function.exists(element.get_name())) {
            throw unsupported();
        }
        return {Access{element.get_name(), element.get_vec().front()}, {}};
    } else {
        throw unsupported();
    }
    check_literal("ConstantNode ", literal, element_type);
    return {std::nullopt, std::move(literal)};
}

void PyStructuredVELKBuilder::read_operand(scf::Block& block, data_flow::Tasklet& tasklet,
                                           const std::string& connector, const AssignmentOperand& operand,
                                           const types::IType& element_type,
                                           const DebugInfo& debug_info) {
    if (operand.access) {
        const Access& access = *operand.access;
        data_flow::AccessNode& node = builder().add_access(block, access.name, debug_info);
        builder().add_computational_memlet(block, node, tasklet, connector, subset_of(access),
                                           builder().subject().type(access.name), debug_info);
        return;
    }
    data_flow::ConstantNode& constant =
        builder().add_constant(block, operand.literal, element_type, debug_info);
    builder().add_computational_memlet(block, constant, tasklet, connector, {}, element_type,
                                       debug_info);
}

// Everything is read and checked before the block is added, so a refused assignment leaves
// the function as it was.
void PyStructuredVELKBuilder::add_assignment(const std::string& target, const std::string& value,
                                             const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    symbolic::Expression expression = parse_expression(value, builder().subject());
    Access target_access = split_target(target, builder().subject());
    const Function& function = builder().subject();
    if (!function.exists(target_access.name)) {
        throw std::runtime_error("Target container not found: " + target_access.name);
    }
    const types::IType& target_type = function.type(target_access.name);
    auto unsupported = [&]() {
        return std::runtime_error("Unsupported assignment expression: " + value);
    };

    // A pointer value cannot pass through the scalar locals of a tasklet. Copying a pointer
    // or clearing it becomes a reference memlet instead (dst = &src[0], dst = 0); any other
    // arithmetic on addresses is refused.
    if (names_pointer_without_index(function, target_access)) {
        const auto& pointer = static_cast<const types::Pointer&>(target_type);
        if (symcore::is_a<symcore::Symbol>(*expression)) {
            Access source{expression->__str__(), std::nullopt};
            if (!names_pointer_without_index(function, source)) throw unsupported();
            scf::Block& block = builder().add_block(sequence, {}, debug_info);
            data_flow::AccessNode& target_node =
                builder().add_access(block, target_access.name, debug_info);
            // The source is indexed through the target's type, so the address taken has the
            // type the target declares; an opaque target takes a byte address.
            const types::Pointer bytes{types::Scalar(types::PrimitiveType::UInt8)};
            const types::IType& through = pointer.has_pointee_type() ? target_type : bytes;
            data_flow::AccessNode& source_node =
                builder().add_access(block, source.name, debug_info);
            builder().add_reference_memlet(block, source_node, target_node, {symbolic::zero()},
                                           through, debug_info);
            return;
        }
        if (symcore::is_a<symcore::Integer>(*expression) &&
            symcore::down_cast<symcore::Integer>(*expression).is_zero()) {
            scf::Block& block = builder().add_block(sequence, {}, debug_info);
            data_flow::AccessNode& target_node =
                builder().add_access(block, target_access.name, debug_info);
            data_flow::ConstantNode& null =
                builder().add_constant(block, "0", target_type, debug_info);
            builder().add_reference_memlet(block, null, target_node, {}, target_type, debug_info);
            return;
        }
        throw unsupported();
    }

    const types::IType& element_type = element_type_of(target_type);
    const bool floating = is_floating_point(element_type.primitive_type());
    TaskletCode code = TaskletCode::assign;
    std::vector<symbolic::Expression> operands;
    const auto* call = symcore::is_a<symcore::FunctionSymbol>(*expression)
                           ? &symcore::down_cast<symcore::FunctionSymbol>(*expression)
                           : nullptr;
    if (call != nullptr && (call->get_name() == "idiv" || call->get_name() == "imod")) {
        // C's division of integers and its remainder, read from "/" and "%".
        if (call->get_vec().size() != 2 || !is_integer_value(call->get_vec()[0], function) ||
            !is_integer_value(call->get_vec()[1], function)) {
            throw unsupported();
        }
        code = call->get_name() == "imod" ? TaskletCode::int_srem : TaskletCode::int_sdiv;
        operands = call->get_vec();
        // -a / c is a / -c when the quotient truncates, and needs no negation of its own.
        if (code == TaskletCode::int_sdiv && symcore::is_a<symcore::Integer>(*operands[1])) {
            if (symbolic::Expression negated = negated_operand(operands[0])) {
                operands = {negated, symcore::neg(operands[1])};
            }
        }
    } else if (symcore::is_a<symcore::Integer>(*expression) ||
        symcore::is_a<symcore::RealDouble>(*expression) ||
        symcore::is_a<symcore::Symbol>(*expression) ||
        symcore::is_a<symcore::FunctionSymbol>(*expression)) {
        operands = {expression};
    } else if (symcore::is_a<symcore::Mul>(*expression)) {
        symcore::vec_basic factors = expression->get_args();
        // -x / 3.0 arrives as -1 * 3.0**-1 * x; it is x / -3.0, which rounds alike.
        if (factors.size() == 3 && is_minus_one(factors[0]) && is_reciprocal(factors[1]) &&
            symcore::is_a<symcore::RealDouble>(
                *symcore::down_cast<symcore::Pow>(*factors[1]).get_base())) {
            const symbolic::Expression divisor =
                symcore::down_cast<symcore::Pow>(*factors[1]).get_base();
            factors = {factors[2], symcore::pow(symcore::neg(divisor), symcore::minus_one())};
        }
        if (factors.size() != 2) throw std::runtime_error("Only binary mul supported");
        symbolic::Expression first = factors[0];
        symbolic::Expression second = factors[1];
        bool divide = false;
        if (is_reciprocal(second)) {
            second = symcore::down_cast<symcore::Pow>(*second).get_base();
            divide = true;
        } else if (!symcore::is_a<symcore::Pow>(*second) && is_reciprocal(first)) {
            first = std::exchange(second, symcore::down_cast<symcore::Pow>(*first).get_base());
            divide = true;
        } else if (symcore::is_a<symcore::Rational>(*first)) {
            // A division by a number arrives as a product with a fraction p/q. With p = +-1,
            // x * (p/q) becomes x / (q/p), truncating as C does for integers. For floating
            // point the quotient x / (q/p) rounds as C's x * p / q wherever p is a power of
            // two (q/p is then exact), and so does the product with p/q wherever q is one; any
            // other fraction is a product and a quotient in C, which one operation cannot be.
            const auto& rational = symcore::down_cast<symcore::Rational>(*first);
            const symcore::integer_class& numerator = rational.get_num();
            const symcore::integer_class& denominator = rational.get_den();
            const bool unit = numerator.fits_int64() &&
                              (numerator.get_int64() == 1 || numerator.get_int64() == -1);
            if (unit || (floating && is_power_of_two(symcore::abs(numerator)))) {
                first = std::exchange(second, symcore::div(symcore::integer(denominator),
                                                           symcore::integer(numerator)));
                divide = true;
            } else if (!floating || !is_power_of_two(denominator)) {
                throw unsupported();
            }
        }
        // An integer operation reads a floating-point constant as an integer (0.5 as 0); C
        // computes in floating point there, so only whole constants keep its result.
        if (!floating && (!is_whole(first) || !is_whole(second))) throw unsupported();
        code = divide ? (floating ? TaskletCode::fp_div : TaskletCode::int_sdiv)
                      : (floating ? TaskletCode::fp_mul : TaskletCode::int_mul);
        operands = {first, second};
    } else if (symcore::is_a<symcore::Add>(*expression)) {
        symcore::vec_basic terms = expression->get_args();
        if (terms.size() != 2) throw std::runtime_error("Only binary add/sub supported");
        symbolic::Expression first = terms[0];
        symbolic::Expression second = terms[1];
        code = floating ? TaskletCode::fp_add : TaskletCode::int_add;
        if (symcore::is_a<symcore::Mul>(*first) || symcore::is_a<symcore::Mul>(*second)) {
            if (symbolic::Expression factor = negated_operand(first)) {
                first = std::exchange(second, factor);
                code = floating ? TaskletCode::fp_sub : TaskletCode::int_sub;
            } else if (symbolic::Expression factor = negated_operand(second)) {
                second = factor;
                code = floating ? TaskletCode::fp_sub : TaskletCode::int_sub;
            }
        }
        operands = {first, second};
    } else {
        throw unsupported();
    }

    std::vector<AssignmentOperand> read;
    for (const symbolic::Expression& operand : operands) {
        read.push_back(operand_of(operand, element_type, floating, value));
    }

    scf::Block& block = builder().add_block(sequence, {}, debug_info);
    data_flow::AccessNode& target_node =
        builder().add_access(block, target_access.name, debug_info);
    const std::vector<std::string> inputs =
        read.size() == 1 ? std::vector<std::string>{"_in"}
                         : std::vector<std::string>{"_in1", "_in2"};
    data_flow::Tasklet& tasklet = builder().add_tasklet(block, code, "_out", inputs, debug_info);
    for (std::size_t i = 0; i < read.size(); ++i) {
        read_operand(block, tasklet, inputs[i], read[i], element_type, debug_info);
    }
    builder().add_computational_memlet(block, tasklet, "_out", target_node,
                                       subset_of(target_access), target_type, debug_info);
}

} // namespace velk::python
