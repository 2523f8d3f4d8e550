/*
 * Turns a reduction's start value into data flow that stores it in one output element. The
 * identity text is used as it stands unless it names an infinity and the element type is an
 * integer kind; then the type's extreme literal replaces it. An empty literal means the value must
 * be built from constants by one or two tasklets. Each route ends in a tasklet whose _out
 * connector feeds the one store at the end.
 */
#include "library_nodes/math/tensor/reduction_identity.h"

#include <cstdint>
#include <limits>

#include "builder/structured_velk_builder.h"
#include "types/scalar.h"

namespace velk::math::tensor::expansion {

namespace df = data_flow;
using types::PrimitiveType;

namespace {

// value = op(a, b) on constants of `type`, written through `out`.
df::Tasklet& constant_operation(builder::StructuredVELKBuilder& builder,
                                structured_control_flow::Block& block, df::TaskletCode code,
                                const std::string& a, const std::string& b,
                                const types::Scalar& type) {
    // The _out connector is left unconnected; the caller wires it to the output element or to an
    // intermediate container.
    auto& tasklet = builder.add_tasklet(block, code, "_out", {"_in1", "_in2"});
    builder.add_computational_memlet(block, builder.add_constant(block, a, type), tasklet, "_in1",
                                     {}, type);
    builder.add_computational_memlet(block, builder.add_constant(block, b, type), tasklet, "_in2",
                                     {}, type);
    return tasklet;
}

template <class T> std::string extreme(bool lowest) {
    // For the 8-bit types std::to_string promotes to int, so the text is a number such as -128,
    // not a character.
    return std::to_string(lowest ? std::numeric_limits<T>::lowest()
                                 : std::numeric_limits<T>::max());
}

// The literal of the type's lowest or highest value; "" when it has none.
std::string extreme_literal(PrimitiveType type, bool lowest) {
    switch (type) {
    case PrimitiveType::Bool:
        return lowest ? "0" : "1";
    case PrimitiveType::Int8:
        return extreme<std::int8_t>(lowest);
    case PrimitiveType::Int16:
        return extreme<std::int16_t>(lowest);
    case PrimitiveType::Int32:
        return extreme<std::int32_t>(lowest);
    case PrimitiveType::Int64:
        // C++ reads a minus sign as an operator on 9223372036854775808, which does not fit a
        // signed 64-bit literal.
        return lowest ? "" : extreme<std::int64_t>(false);
    case PrimitiveType::UInt8:
        return extreme<std::uint8_t>(lowest);
    case PrimitiveType::UInt16:
        return extreme<std::uint16_t>(lowest);
    case PrimitiveType::UInt32:
        return extreme<std::uint32_t>(lowest);
    case PrimitiveType::UInt64:
        // Hexadecimal because an unsuffixed decimal literal does not take an unsigned type, while
        // a hexadecimal one may.
        return lowest ? "0" : "0xffffffffffffffff";
    case PrimitiveType::UInt128:
        return lowest ? "0" : "";
    default:
        return "";
    }
}

} // namespace

df::AccessNode& add_identity(builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Block& block, const std::string& identity,
                             const std::string& output_name, const symbolic::Subset& subset,
                             const types::IType& output_type) {
    const PrimitiveType kind = output_type.primitive_type();
    const types::Scalar element(kind);
    const bool infinite = identity == "-INFINITY" || identity == "INFINITY";
    const bool lowest = identity == "-INFINITY";
    std::string literal = identity;
    // Floating-point types keep the INFINITY text, and an ordinary identity passes through for
    // every type.
    if (infinite && types::is_integer_kind(kind)) literal = extreme_literal(kind, lowest);

    df::Tasklet* value = nullptr;
    if (!literal.empty()) {
        value = &builder.add_tasklet(block, df::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, builder.add_constant(block, literal, element),
                                         *value, "_in", {}, element);
    } else if (kind == PrimitiveType::Int64) {
        // Only the lowest value gets here, since the highest has a literal: -9223372036854775807 -
        // 1 is exactly -2^63.
        value =
            &constant_operation(builder, block, df::int_sub, "-9223372036854775807", "1", element);
    } else if (kind == PrimitiveType::UInt128) {
        // Only the highest value gets here: 0 - 1 wraps modulo 2^128 to all ones.
        value = &constant_operation(builder, block, df::int_sub, "0", "1", element);
    } else if (lowest) { // Int128: 1 << 127 wraps to the minimum in C++20
        value = &constant_operation(builder, block, df::int_shl, "1", "127", element);
    } else { // Int128: the minimum with every bit flipped
        // Two operations need a container between them. The shift gives a set top bit and 127
        // zeros; xor with -1, which is all ones, gives a clear top bit and 127 ones, 2^127 - 1.
        // The xor reads the same access node the shift writes, which orders the two.
        const std::string minimum = builder.find_new_name("_int128_min");
        builder.add_container(minimum, element);
        auto& shift = constant_operation(builder, block, df::int_shl, "1", "127", element);
        auto& held = builder.add_access(block, minimum);
        builder.add_computational_memlet(block, shift, "_out", held, {}, element);
        value = &builder.add_tasklet(block, df::int_xor, "_out", {"_in1", "_in2"});
        builder.add_computational_memlet(block, held, *value, "_in1", {}, element);
        builder.add_computational_memlet(block, builder.add_constant(block, "-1", element), *value,
                                         "_in2", {}, element);
    }
    df::AccessNode& output = builder.add_access(block, output_name);
    builder.add_computational_memlet(block, *value, "_out", output, subset, output_type);
    return output;
}

} // namespace velk::math::tensor::expansion
