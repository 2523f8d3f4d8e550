#include <algorithm>
#include <charconv>
#include <functional>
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

double double_of(const symbolic::Expression& e) {
    return symcore::down_cast<symcore::RealDouble>(*e).as_double();
}

// An integer or double constant's value; null for anything else.
std::optional<double> number_value(const symbolic::Expression& e) {
    if (symcore::is_a<symcore::RealDouble>(*e)) return double_of(e);
    if (symcore::is_a<symcore::Integer>(*e)) {
        return symcore::down_cast<symcore::Integer>(*e).as_integer_class().to_double();
    }
    return std::nullopt;
}

// Whether a double is a finite value of the floating-point type as it stands: a narrower type
// rounds it, or makes it 0 or infinity.
bool is_exact_in(double value, types::PrimitiveType type) {
    using types::PrimitiveType;
    int digits = 0;         // bits of the significand
    int lowest = 0;         // exponent of the smallest subnormal
    int beyond = 0;         // 2^beyond is the first power of two beyond the largest value
    switch (type) {
    case PrimitiveType::Half: digits = 11, lowest = -24, beyond = 16; break;
    case PrimitiveType::BFloat: digits = 8, lowest = -133, beyond = 128; break;
    case PrimitiveType::Float: digits = 24, lowest = -149, beyond = 128; break;
    default: return std::isfinite(value);  // Double and the wider types hold every double
    }
    if (!std::isfinite(value)) return false;
    if (value == 0.0) return true;
    int exponent = 0;  // |value| < 2^exponent
    std::frexp(value, &exponent);
    if (exponent > beyond) return false;
    const double scaled = std::ldexp(value, -std::max(exponent - digits, lowest));
    return std::trunc(scaled) == scaled;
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

// Whether every operation multiplies by a power of two of at least 1 or divides by one of at
// most 1. Such scalings are exact until they overflow, and overflow alike however they are
// grouped, so x * 2.0 * 4.0 is x * 8.0 for every x; scaling down is not (a subnormal rounds).
bool scales_up_by_powers_of_two(const std::vector<symcore::WrittenOperation>& written) {
    for (const symcore::WrittenOperation& operation : written) {
        const bool left = symcore::is_constant(*operation.left);
        const std::optional<double> constant = number_value(left ? operation.left : operation.right);
        if (!constant) return false;
        int exponent = 0;  // a power of two is 2^(exponent - 1)
        if (std::frexp(std::fabs(*constant), &exponent) != 0.5) return false;
        const bool up = operation.op == '*' && exponent >= 1;
        const bool down_by_a_fraction = operation.op == '/' && !left && exponent <= 1;
        if (!up && !down_by_a_fraction) return false;
    }
    return true;
}

bool names_pointer_without_index(const Function& function, const Access& access) {
    return !access.index && function.exists(access.name) &&
           function.type(access.name).type_id() == types::TypeID::Pointer;
}

} // namespace

// An operand is exactly a container (name), an element of one (name(index)) or a number.
// Anything else would be pasted into the tasklet as a constant's text: a read of a container
// inside it would be in no memlet, and the rest of a compound text would be lost.
AssignmentOperand PyStructuredVELKBuilder::operand_of(const symbolic::Expression& expression,
                                                      bool floating,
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
    return {std::nullopt, std::move(literal)};
}

void PyStructuredVELKBuilder::read_operand(scf::Block& block, data_flow::Tasklet& tasklet,
                                           const std::string& connector, const AssignmentOperand& operand,
                                           const types::IType& constant_type,
                                           const DebugInfo& debug_info) {
    if (operand.access) {
        const Access& access = *operand.access;
        data_flow::AccessNode& node = edit().add_access(block, access.name, debug_info);
        edit().add_computational_memlet(block, node, tasklet, connector, subset_of(access),
                                           edit().subject().type(access.name), debug_info);
        return;
    }
    data_flow::ConstantNode& constant =
        edit().add_constant(block, operand.literal, constant_type, debug_info);
    edit().add_computational_memlet(block, constant, tasklet, connector, {}, constant_type,
                                       debug_info);
}

// Everything is read and checked before the block is added, so a refused assignment leaves
// the function as it was.
void PyStructuredVELKBuilder::add_assignment(const std::string& target, const std::string& value,
                                             const DebugInfo& debug_info) {
    scf::Sequence& sequence = current_sequence();
    std::vector<symcore::WrittenOperation> written;
    symbolic::Expression expression = parse_expression(value, edit().subject(), written);
    Access target_access = split_target(target, edit().subject());
    const Function& function = edit().subject();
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
            scf::Block& block = edit().add_block(sequence, {}, debug_info);
            data_flow::AccessNode& target_node =
                edit().add_access(block, target_access.name, debug_info);
            // The source is indexed through the target's type, so the address taken has the
            // type the target declares; an opaque target takes a byte address.
            const types::Pointer bytes{types::Scalar(types::PrimitiveType::UInt8)};
            const types::IType& through = pointer.has_pointee_type() ? target_type : bytes;
            data_flow::AccessNode& source_node =
                edit().add_access(block, source.name, debug_info);
            edit().add_reference_memlet(block, source_node, target_node, {symbolic::zero()},
                                           through, debug_info);
            return;
        }
        if (symcore::is_a<symcore::Integer>(*expression) &&
            symcore::down_cast<symcore::Integer>(*expression).is_zero()) {
            scf::Block& block = edit().add_block(sequence, {}, debug_info);
            data_flow::AccessNode& target_node =
                edit().add_access(block, target_access.name, debug_info);
            data_flow::ConstantNode& null =
                edit().add_constant(block, "0", target_type, debug_info);
            edit().add_reference_memlet(block, null, target_node, {}, target_type, debug_info);
            return;
        }
        throw unsupported();
    }

    const types::IType& element_type = element_type_of(target_type);
    const bool floating = is_floating_point(element_type.primitive_type());
    // A number takes the type of the operation's other operand where that names a container
    // (a Float array computes in Float, a Double operand into a Float target in Double, as
    // C and NumPy do); the target's element type where there is no such operand.
    const auto constant_type_beside = [&](const symbolic::Expression& other) -> const types::IType& {
        std::string name;
        if (symcore::is_a<symcore::Symbol>(*other)) {
            name = symcore::down_cast<symcore::Symbol>(*other).get_name();
        } else if (symcore::is_a<symcore::FunctionSymbol>(*other)) {
            name = symcore::down_cast<symcore::FunctionSymbol>(*other).get_name();
        }
        return !name.empty() && function.exists(name) ? element_type_of(function.type(name))
                                                      : element_type;
    };
    // C computes in floating point where the target is floating or an operand is: a floating
    // constant, or an element or container of a floating type (an integer target then takes
    // the converted result).
    const std::function<bool(const symbolic::Expression&)> reads_floating =
        [&](const symbolic::Expression& side) {
            if (symcore::is_a<symcore::RealDouble>(*side)) return true;
            if (symcore::is_a<symcore::Symbol>(*side) || symcore::is_a<symcore::FunctionSymbol>(*side)) {
                return is_floating_point(constant_type_beside(side).primitive_type());
            }
            const symcore::vec_basic arguments = side->get_args();
            return std::any_of(arguments.begin(), arguments.end(), reads_floating);
        };
    const bool floating_operation =
        floating || std::any_of(written.begin(), written.end(), [&](const auto& operation) {
            return reads_floating(operation.left) || reads_floating(operation.right);
        });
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
        // x / d arrives as the product with 1/d where that is exact in Double; an operation
        // in a narrower type keeps the quotient unless 1/d is exact there as well.
        if (floating && !divide && written.size() == 1 && written[0].op == '/' &&
            symcore::is_a<symcore::RealDouble>(*written[0].right)) {
            const double divisor = double_of(written[0].right);
            for (const bool reciprocal_first : {true, false}) {
                const symbolic::Expression& reciprocal = reciprocal_first ? first : second;
                const symbolic::Expression& other = reciprocal_first ? second : first;
                if (!symcore::is_a<symcore::RealDouble>(*reciprocal)) continue;
                const double r = double_of(reciprocal);
                const double sign = r * divisor;
                if (sign != 1.0 && sign != -1.0) continue;
                const types::PrimitiveType type = constant_type_beside(other).primitive_type();
                if (is_exact_in(r, type)) break;
                first = other;
                second = sign > 0 ? written[0].right : symcore::neg(written[0].right);
                divide = true;
                break;
            }
        }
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
    // C computes an integer operation with a floating-point constant in floating point (and
    // rounds beyond 2^53); an integer operation would cut the constant (0.5 to 0).
    if (!floating && operands.size() == 2) {
        for (const symbolic::Expression& operand : operands) {
            if (symcore::is_a<symcore::RealDouble>(*operand)) throw unsupported();
        }
    }

    std::vector<AssignmentOperand> read;
    for (const symbolic::Expression& operand : operands) {
        read.push_back(operand_of(operand, floating, value));
    }
    // C rounds after every floating-point operation, so the one operation built must be the
    // one written: constants combined across two operations (x / 3.0 / 3.0 as x / 9.0, x +
    // 1e16 - 1e16 as x) or an operation folded away (x - x as 0) would round differently.
    // Only scalings up by powers of two combine exactly, into a factor the operation's type
    // holds.
    const auto exact_scaling = [&]() {
        if (!scales_up_by_powers_of_two(written) || !symcore::is_a<symcore::Mul>(*expression)) {
            return false;
        }
        const symcore::vec_basic factors = expression->get_args();
        const std::optional<double> factor = number_value(factors[0]);
        return factors.size() == 2 && factor &&
               is_exact_in(*factor, constant_type_beside(factors[1]).primitive_type());
    };
    if (floating_operation && written.size() > 1 && !exact_scaling()) {
        throw std::runtime_error("Unsupported assignment expression: " + value +
                                 " is not a single operation");
    }
    if (floating_operation && !written.empty() && symcore::is_constant(*expression)) {
        throw unsupported();
    }
    // A constant that stays a power (1/3.0) is rounded in C before the operation reads it.
    for (const symcore::WrittenOperation& operation : written) {
        for (const symbolic::Expression& side : {operation.left, operation.right}) {
            if (floating_operation && symcore::is_constant(*side) &&
                !symcore::is_a_sub<symcore::Number>(*side)) {
                throw unsupported();
            }
        }
    }
    std::vector<const types::IType*> constant_types;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        constant_types.push_back(operands.size() == 2 ? &constant_type_beside(operands[1 - i])
                                                      : &element_type);
        if (!read[i].access) check_literal("ConstantNode ", read[i].literal, *constant_types[i]);
    }

    scf::Block& block = edit().add_block(sequence, {}, debug_info);
    data_flow::AccessNode& target_node =
        edit().add_access(block, target_access.name, debug_info);
    const std::vector<std::string> inputs =
        read.size() == 1 ? std::vector<std::string>{"_in"}
                         : std::vector<std::string>{"_in1", "_in2"};
    data_flow::Tasklet& tasklet = edit().add_tasklet(block, code, "_out", inputs, debug_info);
    for (std::size_t i = 0; i < read.size(); ++i) {
        read_operand(block, tasklet, inputs[i], read[i], *constant_types[i], debug_info);
    }
    edit().add_computational_memlet(block, tasklet, "_out", target_node,
                                       subset_of(target_access), target_type, debug_info);
}

} // namespace velk::python
