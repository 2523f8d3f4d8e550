/*
 * Turns one assignment, given as target text and value text, into a block of the function being
 * built. The target is split into a container name and an optional index, and its type then picks
 * one of two paths. A pointer named without an index takes an address through a reference memlet,
 * while other targets have their value reduced by read_assignment_value to a single operation.
 * That operation is wired as operand nodes, one tasklet and the target node, joined by
 * computational memlets.
 */
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/literal_rule.h"
#include "python/assignment_value.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;

namespace {

using Access = ContainerAccess;

// name or name(index), with nothing after the parenthesis that closes the index (blanks
// aside): whatever stood there would otherwise be dropped without a word.
Access split_target(const std::string& text, const Function& function) {
    // For "A((i+1)*2)" open is 1, the inner pair takes depth to 2 and back to 1, and close stops
    // at 9, so the name is "A" and the index text "(i+1)*2". Text without a parenthesis is
    // returned whole as the name, with no index.
    const std::size_t open = text.find('(');
    if (open == std::string::npos) return {text, std::nullopt};
    int depth = 1;
    std::size_t close = open + 1;
    for (; close < text.size(); ++close) {
        if (text[close] == '(') ++depth;
        // The decrement sits behind the test for ')', so other characters leave depth alone. The
        // break keeps close on the matching parenthesis; if the text runs out first, depth stays
        // above 0 and the next check refuses it.
        if (text[close] == ')' && --depth == 0) break;
    }
    if (depth != 0) throw std::runtime_error("Invalid target format: unbalanced parentheses");
    // When the index ends the text, close + 1 equals its size, which find_first_not_of answers
    // with npos, so the target is accepted.
    if (text.find_first_not_of(" \t", close + 1) != std::string::npos) {
        throw std::runtime_error("Invalid target format: text after the index: " +
                                 text.substr(close + 1));
    }
    return {text.substr(0, open), parse_expression(text.substr(open + 1, close - open - 1), function)};
}

symbolic::Subset subset_of(const Access& access) {
    // An empty subset addresses the container as a whole, as for a scalar; an index becomes a
    // subset of one dimension.
    return access.index ? symbolic::Subset{*access.index} : symbolic::Subset{};
}

// The pointee of a pointer, the element of an array, the type itself otherwise.
const types::IType& element_type_of(const types::IType& type) {
    // One level is removed and no more: an array of arrays gives the inner array, which
    // add_assignment then treats as a target that is not a scalar.
    if (type.type_id() == types::TypeID::Pointer) {
        return static_cast<const types::Pointer&>(type).pointee_type();
    }
    if (type.type_id() == types::TypeID::Array) {
        return static_cast<const types::Array&>(type).element_type();
    }
    return type;
}

// The existence test stands before type() because the name may come from a symbol in the value
// text, which need not be a container.
bool names_pointer_without_index(const Function& function, const Access& access) {
    return !access.index && function.exists(access.name) &&
           function.type(access.name).type_id() == types::TypeID::Pointer;
}

} // namespace

// Connects one operand to a connector of a tasklet that must already be in the block. A container
// is read with its own declared type and the operand's index; a literal becomes a constant node
// whose memlet has the same type as the node and no subset.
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
        // For a pointer p, the value q passes if q is itself a pointer container, and an integer
        // symbol i is refused. A value that parses to something other than a symbol or the integer
        // zero, such as a sum, reaches the last throw.
        const symbolic::Expression expression = parse_expression(value, function);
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
            check_operands(block);
            return;
        }
        // The parsed value is tested, not the text, so any spelling that parses to the integer
        // zero clears the pointer.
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

    // Void stands for elements that are not scalars, such as structures or nested arrays.
    const types::IType& element_type = element_type_of(target_type);
    const AssignmentOperation operation = read_assignment_value(
        value, function,
        element_type.type_id() == types::TypeID::Scalar ? element_type.primitive_type()
                                                        : types::PrimitiveType::Void);
    // Filled for containers as well as literals, so that one index i serves operands,
    // literal_types and inputs alike. Literals are checked in this loop, ahead of add_block,
    // because a bad one must be refused while the sequence is still untouched.
    std::vector<types::Scalar> literal_types;
    for (std::size_t i = 0; i < operation.operands.size(); ++i) {
        literal_types.emplace_back(operation.literal_types[i]);
        if (!operation.operands[i].access) {
            check_literal("ConstantNode ", operation.operands[i].literal, literal_types[i]);
        }
    }

    scf::Block& block = edit().add_block(sequence, {}, debug_info);
    data_flow::AccessNode& target_node =
        edit().add_access(block, target_access.name, debug_info);
    // A copy or negation has the single input _in. With two operands, the first goes to _in1 and
    // the second to _in2, so their order must be kept for operations such as a - b. The later
    // inputs[i] relies on there being no more than two.
    const std::vector<std::string> inputs =
        operation.operands.size() == 1 ? std::vector<std::string>{"_in"}
                                       : std::vector<std::string>{"_in1", "_in2"};
    data_flow::Tasklet& tasklet =
        edit().add_tasklet(block, operation.code, "_out", inputs, debug_info);
    for (std::size_t i = 0; i < operation.operands.size(); ++i) {
        read_operand(block, tasklet, inputs[i], operation.operands[i], literal_types[i],
                     debug_info);
    }
    edit().add_computational_memlet(block, tasklet, "_out", target_node,
                                    subset_of(target_access), target_type, debug_info);
    check_operands(block);
}

} // namespace velk::python
