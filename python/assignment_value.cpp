#include "python/assignment_value.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ir/literal_rule.h"
#include "python/expression_text.h"
#include "symbolic/core/arithmetic.h"
#include "symbolic/core/functions.h"
#include "types/arithmetic_conversions.h"
#include "types/array.h"
#include "types/pointer.h"

namespace velk::python {

namespace {

using types::PrimitiveType;
using Int = __int128;
using Unsigned = unsigned __int128;
using data_flow::TaskletCode;

constexpr Int int64_max = (Int(1) << 63) - 1;

// A node of the value as C reads it; the constants are folded as the nodes are made.
struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
    enum class Kind { constant, operand, negate, binary };
    Kind kind = Kind::constant;
    // The C type of the value; Void for a name of no container or an element that is no
    // scalar, which only a copy can take.
    PrimitiveType type = PrimitiveType::Void;
    // A constant: a double (from a floating-point literal) or an integer of its type.
    bool floating = false;
    Int integer = 0;
    double real = 0;
    ContainerAccess access;  // an operand
    bool known = false;      // the operand names a container
    char op = 0;             // '+', '-', '*', '/', '%' of a binary node
    NodePtr left, right;     // the operands of a negation (left) or a binary node

    bool is_constant() const { return kind == Kind::constant; }
    bool is_leaf() const { return kind == Kind::constant || kind == Kind::operand; }
    bool is_negated_leaf() const { return kind == Kind::negate && left->is_leaf(); }
};

std::shared_ptr<Node> node_of(Node::Kind kind) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    return node;
}

// Not a text this reader takes: the expression reader gives the message.
struct Malformed {};

// An operation C computes that one tasklet does not: the refusal's message.
struct Refused {
    std::string reason;
};

bool is_floating(PrimitiveType type) { return types::is_floating_kind(type); }
bool is_integer(PrimitiveType type) {
    return types::is_integer_kind(type) && type != PrimitiveType::Int128 &&
           type != PrimitiveType::UInt128;
}

// The value v converted to the integer type (C converts modulo 2^N; to Bool, nonzero is 1).
Int wrap(Int v, PrimitiveType type) {
    if (type == PrimitiveType::Bool) return v != 0;
    const int bits = static_cast<int>(types::bit_width(type));
    const Unsigned modulus = Unsigned(1) << bits;
    Unsigned u = static_cast<Unsigned>(v) & (modulus - 1);
    if (types::is_signed_kind(type) && u >= modulus / 2) return static_cast<Int>(u) - Int(modulus);
    return static_cast<Int>(u);
}

// An integer constant's value as a double, rounded once as C converts it.
double as_double(const Node& constant) {
    if (constant.floating) return constant.real;
    if (constant.integer > int64_max) {
        return static_cast<double>(static_cast<std::uint64_t>(constant.integer));
    }
    if (constant.integer >= -int64_max - 1) {
        return static_cast<double>(static_cast<std::int64_t>(constant.integer));
    }
    return static_cast<double>(static_cast<long double>(constant.integer));
}

NodePtr constant_integer(Int value, PrimitiveType type) {
    auto node = node_of(Node::Kind::constant);
    node->type = type;
    node->integer = value;
    return node;
}

NodePtr constant_real(double value) {
    auto node = node_of(Node::Kind::constant);
    node->type = PrimitiveType::Double;
    node->floating = true;
    node->real = value;
    return node;
}

// The floating-point kinds narrower than Double, by the bits of their significand, the
// exponent of their smallest subnormal, and the first power of two beyond their largest value
// (2^beyond); nothing for the others, which hold every double.
struct NarrowFormat {
    int digits;
    int lowest;
    int beyond;
};

std::optional<NarrowFormat> narrow_format(PrimitiveType type) {
    switch (type) {
    case PrimitiveType::Half: return NarrowFormat{11, -24, 16};
    case PrimitiveType::BFloat: return NarrowFormat{8, -133, 128};
    case PrimitiveType::Float: return NarrowFormat{24, -149, 128};
    default: return std::nullopt;
    }
}

// Whether the floating-point type holds the double's magnitude: neither beyond its largest
// value nor below half its smallest one.
bool within_range(double value, PrimitiveType type) {
    const std::optional<NarrowFormat> format = narrow_format(type);
    if (!format) return true;
    const double largest = std::ldexp(std::ldexp(1.0, format->digits) - 1.0,
                                      format->beyond - format->digits);
    const double smallest = std::ldexp(1.0, format->lowest);
    const double magnitude = std::fabs(value);
    return magnitude == 0.0 || (magnitude <= largest && magnitude > smallest / 2);
}

// Whether a floating-point constant beside an operand of a floating-point type takes that
// type, as NumPy's Python floats do; one the type cannot hold (2^130 beside a Float) keeps
// C's Double.
bool takes_type_of(const Node& constant, const Node& operand) {
    return constant.is_constant() && constant.floating && !operand.is_constant() &&
           is_floating(operand.type) && within_range(constant.real, operand.type);
}

// The type C computes a binary operation in, but for a floating-point constant beside a
// floating-point operand (takes_type_of).
PrimitiveType operation_type(const Node& left, const Node& right) {
    if (left.type == PrimitiveType::Void || right.type == PrimitiveType::Void) {
        return PrimitiveType::Void;
    }
    if (takes_type_of(left, right)) return right.type;
    if (takes_type_of(right, left)) return left.type;
    return types::common_type(left.type, right.type);
}

NodePtr negate(const NodePtr& operand) {
    if (operand->is_constant()) {
        if (operand->floating) return constant_real(-operand->real);
        return constant_integer(wrap(-operand->integer, operand->type), operand->type);
    }
    auto node = node_of(Node::Kind::negate);
    node->type = operand->type == PrimitiveType::Void ? PrimitiveType::Void
                                                       : types::promoted(operand->type);
    node->left = operand;
    return node;
}

// Two constants combined as C folds them, in the type of the operation.
NodePtr fold(char op, const Node& left, const Node& right) {
    const PrimitiveType type = types::common_type(left.type, right.type);
    if (is_floating(type)) {
        const double a = as_double(left), b = as_double(right);
        switch (op) {
        case '+': return constant_real(a + b);
        case '-': return constant_real(a - b);
        case '*': return constant_real(a * b);
        case '/': return constant_real(a / b);
        default: throw Refused{" (no remainder of floating-point values)"};
        }
    }
    const Int a = wrap(left.integer, type), b = wrap(right.integer, type);
    const auto modular = [&](Unsigned value) {
        return constant_integer(wrap(static_cast<Int>(value), type), type);
    };
    switch (op) {
    case '+': return modular(static_cast<Unsigned>(a) + static_cast<Unsigned>(b));
    case '-': return modular(static_cast<Unsigned>(a) - static_cast<Unsigned>(b));
    case '*': return modular(static_cast<Unsigned>(a) * static_cast<Unsigned>(b));
    default: break;
    }
    if (b == 0) throw Refused{" (an integer division by zero)"};
    return constant_integer(wrap(op == '/' ? a / b : a % b, type), type);
}

NodePtr binary(char op, const NodePtr& left, const NodePtr& right) {
    if (left->is_constant() && right->is_constant()) return fold(op, *left, *right);
    auto node = node_of(Node::Kind::binary);
    node->type = operation_type(*left, *right);
    node->op = op;
    node->left = left;
    node->right = right;
    return node;
}

// Recursive descent over + - (weakest), * / %, unary - +, and primaries: numbers, names,
// name(index) and parenthesised values. Anything else (powers, relations, calls of more
// than one argument) is not read here.
class Reader {
public:
    Reader(const std::string& text, const Function& function) : s_(text), function_(function) {}

    NodePtr read() {
        NodePtr value = additive();
        skip_blanks();
        if (pos_ != s_.size()) throw Malformed{};
        return value;
    }

private:
    const std::string& s_;
    const Function& function_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int operations_ = 0;

    // The tree is walked recursively: a text of more operations than any one tasklet folds
    // is refused before it is deep enough to matter.
    void count_operation() {
        if (++operations_ > 256) throw Refused{" (too many operations for one assignment)"};
    }

    void skip_blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                    s_[pos_] == '\r')) {
            ++pos_;
        }
    }
    char peek() {
        skip_blanks();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_name_start(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
               u >= 0x80;
    }
    static bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '.'; }

    NodePtr additive() {
        NodePtr value = multiplicative();
        for (char c = peek(); c == '+' || c == '-'; c = peek()) {
            ++pos_;
            count_operation();
            value = binary(c, value, multiplicative());
        }
        return value;
    }

    NodePtr multiplicative() {
        NodePtr value = unary();
        for (char c = peek(); c == '*' || c == '/' || c == '%'; c = peek()) {
            if (c == '*' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') throw Malformed{};
            ++pos_;
            count_operation();
            value = binary(c, value, unary());
        }
        return value;
    }

    NodePtr unary() {
        if (++depth_ > 200) throw Malformed{};
        const char c = peek();
        NodePtr value;
        if (c == '-' || c == '+') {
            ++pos_;
            count_operation();
            value = c == '-' ? negate(unary()) : unary();
        } else {
            value = primary();
        }
        --depth_;
        return value;
    }

    NodePtr primary() {
        const char c = peek();
        if (c == '(') {
            ++pos_;
            NodePtr value = additive();
            if (peek() != ')') throw Malformed{};
            ++pos_;
            return value;
        }
        if (is_digit(c) || (c == '.' && pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1]))) {
            return number();
        }
        if (is_name_start(c)) return name();
        throw Malformed{};
    }

    NodePtr number() {
        const std::size_t start = pos_;
        bool floating = false;
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            floating = true;
            ++pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && is_digit(s_[p])) {
                floating = true;
                pos_ = p;
                while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
            }
        }
        if (pos_ < s_.size() && is_name_char(s_[pos_])) throw Malformed{};
        const std::string text = s_.substr(start, pos_ - start);
        if (floating) {
            double value = 0;
            const char* last = text.data() + text.size();
            const auto [end, error] = std::from_chars(text.data(), last, value);
            if (error != std::errc() || end != last) throw Malformed{};
            return constant_real(value);
        }
        if (text.size() > 1 && text[0] == '0') throw Malformed{};
        const std::optional<IntegerLiteral> literal = integer_literal(text);
        // C has no type for a literal beyond 64 bits: the literal rule names the fault.
        if (!literal) check_literal("ConstantNode ", text, types::Scalar(PrimitiveType::UInt64));
        if (!literal) throw Malformed{};
        return constant_integer(literal->value, literal->type);
    }

    NodePtr name() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
        auto node = node_of(Node::Kind::operand);
        node->access.name = s_.substr(start, pos_ - start);
        node->known = function_.exists(node->access.name);
        const types::IType* type = node->known ? &function_.type(node->access.name) : nullptr;
        if (peek() == '(') {
            // The index is an expression of its own, up to the parenthesis that closes it.
            const std::size_t open = pos_;
            int nesting = 0;
            for (; pos_ < s_.size(); ++pos_) {
                if (s_[pos_] == '(') ++nesting;
                if (s_[pos_] == ')' && --nesting == 0) break;
                if (s_[pos_] == ',' && nesting == 1) node->known = false;  // not one index
            }
            if (pos_ == s_.size()) throw Malformed{};
            const std::string index = s_.substr(open + 1, pos_ - open - 1);
            ++pos_;
            if (!node->known) return node;
            node->access.index = parse_expression(index, function_);
            if (type->type_id() == types::TypeID::Pointer) {
                const auto& pointer = static_cast<const types::Pointer&>(*type);
                type = pointer.has_pointee_type() ? &pointer.pointee_type() : nullptr;
            } else if (type->type_id() == types::TypeID::Array) {
                type = &static_cast<const types::Array&>(*type).element_type();
            }
        } else if (type != nullptr && type->type_id() == types::TypeID::Pointer) {
            node->known = false;  // an address is not a value
        }
        if (node->known && type != nullptr && type->type_id() == types::TypeID::Scalar) {
            node->type = type->primitive_type();
        }
        return node;
    }
};

std::string decimal(Int value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    Unsigned magnitude = negative ? Unsigned(0) - static_cast<Unsigned>(value) : value;
    std::string digits;
    for (; magnitude != 0; magnitude /= 10) {
        digits.insert(digits.begin(), char('0' + magnitude % 10));
    }
    return negative ? "-" + digits : digits;
}

// A literal whose C value, converted to type as a local of that type is initialised, is the
// constant's value converted to type.
std::string literal_of(const Node& constant, PrimitiveType type) {
    if (is_integer(type) && constant.floating) {
        // C drops the fraction; the literal rule refuses what no value of the type holds.
        const std::string text = literal_of(constant, PrimitiveType::Double);
        check_literal("ConstantNode ", text, types::Scalar(type));
        return text;
    }
    if (is_integer(type) || (!constant.floating && constant.integer >= -int64_max - 1)) {
        const Int value = is_integer(type) ? wrap(constant.integer, type) : constant.integer;
        if (value == -int64_max - 1) return std::string(smallest_int64_literal);
        return decimal(value) + (value > int64_max ? "u" : "");
    }
    if (!is_floating(type)) throw Refused{""};
    // An integer beyond every C literal (the negation of an unsigned one) rounds once.
    if (!constant.floating && (type == PrimitiveType::Half || type == PrimitiveType::BFloat)) {
        throw Refused{""};
    }
    const auto exact = static_cast<long double>(constant.integer);
    const double value = constant.floating                ? constant.real
                         : type == PrimitiveType::Float ? static_cast<float>(exact)
                                                        : as_double(constant);
    if (std::isnan(value)) throw Refused{" (C folds it to NaN, which no literal writes)"};
    if (std::isinf(value)) return value > 0 ? "INFINITY" : "-INFINITY";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Whether a double is a finite value of the floating-point type as it stands.
bool is_exact_in(double value, PrimitiveType type) {
    if (!std::isfinite(value)) return false;
    const std::optional<NarrowFormat> format = narrow_format(type);
    if (!format || value == 0.0) return true;
    int exponent = 0;  // |value| < 2^exponent
    std::frexp(value, &exponent);
    if (exponent > format->beyond) return false;
    const double scaled =
        std::ldexp(value, -std::max(exponent - format->digits, format->lowest));
    return std::trunc(scaled) == scaled;
}

// Builds the operation from leaves: a copy, a negation, or one binary operation.
class Operation {
public:
    Operation(PrimitiveType target) : target_(target) {}

    std::optional<AssignmentOperation> of(const NodePtr& e) {
        if (e->is_leaf()) return make(TaskletCode::assign, {e}, target_);
        if (e->kind == Node::Kind::negate) return negation(e);
        return binary_operation(e);
    }

private:
    PrimitiveType target_;

    static bool known(const Node& leaf) {
        return leaf.is_constant() || (leaf.known && leaf.type != PrimitiveType::Void);
    }

    // The operation code over operands of the given leaves; the literals take `type`.
    std::optional<AssignmentOperation> make(TaskletCode code, std::vector<NodePtr> leaves,
                                            PrimitiveType type) {
        AssignmentOperation operation{code, {}, {}};
        for (const NodePtr& leaf : leaves) {
            if (code != TaskletCode::assign && !known(*leaf)) return std::nullopt;
            if (leaf->is_constant()) {
                if (type == PrimitiveType::Void) return std::nullopt;
                operation.operands.push_back({std::nullopt, literal_of(*leaf, type)});
                operation.literal_types.push_back(type);
                continue;
            }
            if (!leaf->known) return std::nullopt;
            // The operation's inputs are of its own family: an integer operand of a
            // floating-point operation needs a conversion of its own, which C makes and one
            // tasklet does not.
            if (code != TaskletCode::assign && is_floating(type) && !is_floating(leaf->type)) {
                throw Refused{std::string(" (computed in ") +
                              types::primitive_type_to_string(type) +
                              " as C does, which takes a conversion of the " +
                              types::primitive_type_to_string(leaf->type) + " operand first)"};
            }
            operation.operands.push_back({leaf->access, ""});
            operation.literal_types.push_back(type);
        }
        if (commutes(code) && operands_swapped(operation.operands, code)) {
            std::swap(operation.operands[0], operation.operands[1]);
        }
        return operation;
    }

    static bool commutes(TaskletCode code) {
        return code == TaskletCode::fp_add || code == TaskletCode::int_add ||
               code == TaskletCode::fp_mul || code == TaskletCode::int_mul;
    }

    // Whether the operands of a sum or product stand in the other order in the expression
    // core's canonical form, which lists them so however the text was written: a number
    // first, elements and containers by its order.
    static bool operands_swapped(const std::vector<AssignmentOperand>& operands, TaskletCode code) {
        if (!operands[0].access || !operands[1].access) {
            return !operands[1].access && operands[0].access;
        }
        const auto expression = [](const ContainerAccess& access) -> symbolic::Expression {
            if (!access.index) return symbolic::symbol(access.name);
            return symcore::function_symbol(access.name, {*access.index});
        };
        const symbolic::Expression first = expression(*operands[0].access);
        const symbolic::Expression second = expression(*operands[1].access);
        const bool sum = code == TaskletCode::fp_add || code == TaskletCode::int_add;
        const symbolic::Expression joined =
            sum ? symcore::add(first, second) : symcore::mul(first, second);
        const symcore::vec_basic arguments = joined->get_args();
        return arguments.size() == 2 && symcore::eq(*arguments[0], *second) &&
               !symcore::eq(*arguments[0], *first);
    }

    static NodePtr leaf_of_negation(const NodePtr& e) {
        return e->is_negated_leaf() ? e->left : nullptr;
    }

    // Whether negating the operand and then converting it to the operation's type is the
    // conversion's negation: the operation is floating-point, or the negation cannot wrap
    // into another type (a signed promoted type, or the operation's own).
    static bool negation_commutes(const Node& operand, PrimitiveType type, bool division) {
        if (is_floating(type)) return true;
        const PrimitiveType promoted = types::promoted(operand.type);
        if (division) return types::is_signed_kind(type) && types::is_signed_kind(promoted);
        return types::is_signed_kind(promoted) || promoted == type;
    }

    std::optional<AssignmentOperation> negation(const NodePtr& e) {
        const NodePtr& x = e->left;
        if (x->kind == Node::Kind::negate && x->left->is_leaf() &&
            negation_commutes(*x->left, e->type, false)) {
            return make(TaskletCode::assign, {x->left}, target_);
        }
        if (x->is_leaf()) {
            if (is_floating(e->type)) return make(TaskletCode::fp_neg, {x}, e->type);
            const NodePtr zero = constant_integer(0, PrimitiveType::Int32);
            return make(TaskletCode::int_sub, {zero, x}, e->type);
        }
        // -(a * c) is a * -c, -(a / c) is a / -c and -(c / a) is -c / a.
        if (x->kind == Node::Kind::binary && (x->op == '*' || x->op == '/')) {
            const bool division = x->op == '/';
            if (x->right->is_constant() && x->left->is_leaf() &&
                negation_commutes(*x->left, x->type, division)) {
                return of(binary(x->op, x->left, negated(x->right, x->type)));
            }
            if (x->left->is_constant() && x->right->is_leaf() &&
                negation_commutes(*x->right, x->type, division)) {
                return of(binary(x->op, negated(x->left, x->type), x->right));
            }
        }
        return std::nullopt;
    }

    // -c in the operation's type: wrapping in an integer type, exact in a floating-point one.
    static NodePtr negated(const NodePtr& constant, PrimitiveType type) {
        if (constant->floating) return constant_real(-constant->real);
        if (is_integer(type)) {
            return constant_integer(wrap(-wrap(constant->integer, type), type), type);
        }
        return constant_integer(-constant->integer, PrimitiveType::Int64);
    }

    std::optional<AssignmentOperation> binary_operation(const NodePtr& e) {
        const NodePtr& a = e->left;
        const NodePtr& b = e->right;
        const PrimitiveType type = e->type;
        if (a->is_leaf() && b->is_leaf()) return leaves(e->op, a, b, type);
        if (type == PrimitiveType::Void) return std::nullopt;
        const NodePtr x = leaf_of_negation(a);
        const NodePtr y = leaf_of_negation(b);
        const auto commutes = [&](const NodePtr& operand, bool division) {
            return operand && negation_commutes(*operand, type, division);
        };
        // x - y is x + -y, as IEEE and modular arithmetic define it.
        switch (e->op) {
        case '+':
            if (commutes(x, false) && b->is_leaf()) return leaves('-', b, x, type);
            if (commutes(y, false) && a->is_leaf()) return leaves('-', a, y, type);
            break;
        case '-':
            if (commutes(y, false) && a->is_leaf()) return leaves('+', a, y, type);
            // -x - c is -c - x.
            if (commutes(x, false) && b->is_constant()) {
                return leaves('-', negated(b, type), x, type);
            }
            break;
        case '*':
        case '/': {
            const bool division = e->op == '/';
            if (commutes(x, division) && commutes(y, division)) return leaves(e->op, x, y, type);
            if (commutes(x, division) && b->is_constant()) {
                return leaves(e->op, x, negated(b, type), type);
            }
            if (commutes(y, division) && a->is_constant()) {
                return leaves(e->op, negated(a, type), y, type);
            }
            if (division && ((x && !commutes(x, true)) || (y && !commutes(y, true)))) {
                throw Refused{" (C divides the negation as an unsigned value, after it wraps)"};
            }
            break;
        }
        default: break;
        }
        if (is_integer(type)) {
            if (auto sum = integer_sum(e)) return sum;
            if (auto product = integer_product(e)) return product;
        } else if (is_floating(type)) {
            if (auto scaling = floating_scaling(e)) return scaling;
        }
        return std::nullopt;
    }

    std::optional<AssignmentOperation> leaves(char op, const NodePtr& a, const NodePtr& b,
                                              PrimitiveType type) {
        if (a->is_constant() && b->is_constant()) return of(binary(op, a, b));
        if (type == PrimitiveType::Void) return std::nullopt;
        if (is_floating(type)) {
            switch (op) {
            case '+': return make(TaskletCode::fp_add, {a, b}, type);
            case '-': return make(TaskletCode::fp_sub, {a, b}, type);
            case '*': return make(TaskletCode::fp_mul, {a, b}, type);
            case '/': return make(TaskletCode::fp_div, {a, b}, type);
            default: return std::nullopt;
            }
        }
        if (!is_integer(type)) return std::nullopt;
        const bool is_signed = types::is_signed_kind(type);
        if ((op == '/' || op == '%') && b->is_constant() && wrap(b->integer, type) == 0) {
            throw Refused{" (an integer division by zero)"};
        }
        switch (op) {
        case '+': return make(TaskletCode::int_add, {a, b}, type);
        case '-': return make(TaskletCode::int_sub, {a, b}, type);
        case '*': return make(TaskletCode::int_mul, {a, b}, type);
        case '/':
            return make(is_signed ? TaskletCode::int_sdiv : TaskletCode::int_udiv, {a, b}, type);
        case '%':
            return make(is_signed ? TaskletCode::int_srem : TaskletCode::int_urem, {a, b}, type);
        default: return std::nullopt;
        }
    }

    // A chain of sums, differences and negations of one operand and constants, all in one
    // integer type: modular arithmetic regroups it into one sum or difference.
    std::optional<AssignmentOperation> integer_sum(const NodePtr& e) {
        const PrimitiveType type = e->type;
        NodePtr operand;
        bool operand_negated = false;
        Unsigned constant = 0;
        bool fits = true;
        const auto walk = [&](const auto& self, const NodePtr& n, bool negated) -> void {
            if (!fits) return;
            if (n->is_constant()) {
                const auto value = static_cast<Unsigned>(wrap(n->integer, type));
                constant = negated ? constant - value : constant + value;
            } else if (n->kind == Node::Kind::operand && !operand) {
                operand = n;
                operand_negated = negated;
            } else if (n->kind == Node::Kind::negate && n->type == type) {
                self(self, n->left, !negated);
            } else if (n->kind == Node::Kind::binary && n->type == type &&
                       (n->op == '+' || n->op == '-')) {
                self(self, n->left, negated);
                self(self, n->right, n->op == '-' ? !negated : negated);
            } else {
                fits = false;
            }
        };
        walk(walk, e, false);
        if (!fits || !operand) return std::nullopt;
        const NodePtr k = constant_integer(wrap(static_cast<Int>(constant), type), type);
        return operand_negated ? make(TaskletCode::int_sub, {k, operand}, type)
                               : make(TaskletCode::int_add, {operand, k}, type);
    }

    // A chain of products and negations of one operand and constants in one integer type.
    std::optional<AssignmentOperation> integer_product(const NodePtr& e) {
        const PrimitiveType type = e->type;
        NodePtr operand;
        Unsigned constant = 1;
        bool fits = true;
        const auto walk = [&](const auto& self, const NodePtr& n) -> void {
            if (!fits) return;
            if (n->is_constant()) {
                constant *= static_cast<Unsigned>(wrap(n->integer, type));
            } else if (n->kind == Node::Kind::operand && !operand) {
                operand = n;
            } else if (n->kind == Node::Kind::negate && n->type == type) {
                constant = Unsigned(0) - constant;
                self(self, n->left);
            } else if (n->kind == Node::Kind::binary && n->type == type && n->op == '*') {
                self(self, n->left);
                self(self, n->right);
            } else {
                fits = false;
            }
        };
        walk(walk, e);
        if (!fits || !operand) return std::nullopt;
        const NodePtr k = constant_integer(wrap(static_cast<Int>(constant), type), type);
        return make(TaskletCode::int_mul, {operand, k}, type);
    }

    // Products with powers of two of at least 1 and quotients by powers of two of at most 1
    // (and negations), all in one floating-point type: such scalings are exact until they
    // overflow, and overflow alike however they are grouped, so x * 2.0 * 4.0 is x * 8.0.
    std::optional<AssignmentOperation> floating_scaling(const NodePtr& e) {
        const PrimitiveType type = e->type;
        NodePtr operand;
        double factor = 1.0;
        bool fits = true;
        const auto scale = [&](const Node& constant, bool divide) {
            const double c = as_double(constant);
            int exponent = 0;  // a power of two is 2^(exponent - 1)
            if (!is_exact_in(c, type) || std::frexp(std::fabs(c), &exponent) != 0.5 ||
                (divide ? exponent > 1 : exponent < 1)) {
                fits = false;
                return;
            }
            factor = divide ? factor / c : factor * c;
        };
        const auto walk = [&](const auto& self, const NodePtr& n) -> void {
            if (!fits) return;
            if (n->kind == Node::Kind::operand && !operand) {
                operand = n;
            } else if (n->kind == Node::Kind::negate && n->type == type) {
                factor = -factor;
                self(self, n->left);
            } else if (n->kind == Node::Kind::binary && n->type == type && n->op == '*' &&
                       (n->left->is_constant() || n->right->is_constant())) {
                const bool left = n->left->is_constant();
                scale(left ? *n->left : *n->right, false);
                self(self, left ? n->right : n->left);
            } else if (n->kind == Node::Kind::binary && n->type == type && n->op == '/' &&
                       n->right->is_constant()) {
                scale(*n->right, true);
                self(self, n->left);
            } else {
                fits = false;
            }
        };
        walk(walk, e);
        if (!fits || !operand || !is_exact_in(factor, type)) return std::nullopt;
        return make(TaskletCode::fp_mul, {operand, constant_real(factor)}, type);
    }
};

// The number of operands of a chain of one operator ('+' takes '-' too) at the root, or 0
// when the value is no such chain of containers and names.
int chain_length(const Node& e, bool additive) {
    if (e.kind == Node::Kind::operand) return 1;
    if (e.kind != Node::Kind::binary) return 0;
    const bool fits = additive ? (e.op == '+' || e.op == '-') : e.op == '*';
    if (!fits) return 0;
    const int left = chain_length(*e.left, additive);
    const int right = chain_length(*e.right, additive);
    return left == 0 || right == 0 ? 0 : left + right;
}

} // namespace

AssignmentOperation read_assignment_value(const std::string& value, const Function& function,
                                          types::PrimitiveType target_type) {
    const auto unsupported = [&](const std::string& reason) {
        return std::runtime_error("Unsupported assignment expression: " + value + reason);
    };
    try {
        const NodePtr e = Reader(value, function).read();
        if (std::optional<AssignmentOperation> operation = Operation(target_type).of(e)) {
            return std::move(*operation);
        }
        if (chain_length(*e, true) > 2) throw std::runtime_error("Only binary add/sub supported");
        if (chain_length(*e, false) > 2) throw std::runtime_error("Only binary mul supported");
        throw unsupported("");
    } catch (const Malformed&) {
        // The expression reader names what it cannot read; what it reads is no value here.
        parse_expression(value, function);
        throw unsupported("");
    } catch (const Refused& refused) {
        throw unsupported(refused.reason);
    }
}

} // namespace velk::python
