/*
 * Decides on kinds alone, without values, in which type a mixed operation is computed and which
 * conversions need an intermediate step. common_type settles floating operands first, by rank, and
 * promotes integers only when neither operand is floating. The two predicates at the end single
 * out conversions involving BFloat, whose path through Float matters to the result.
 */
#include "types/arithmetic_conversions.h"

namespace velk::types {

namespace {

// The order of the floating kinds by the values they hold; Half and BFloat share a rank.
int floating_rank(PrimitiveType type) {
    switch (type) {
    case PrimitiveType::Half:
    case PrimitiveType::BFloat: return 0;
    case PrimitiveType::Float: return 1;
    case PrimitiveType::Double: return 2;
    case PrimitiveType::X86_FP80: return 3;
    // Kinds not listed share the top rank, so FP128 and PPC_FP128 tie above X86_FP80.
    default: return 4;
    }
}

} // namespace

PrimitiveType promoted(PrimitiveType type) {
    switch (type) {
    case PrimitiveType::Bool:
    case PrimitiveType::Int8:
    case PrimitiveType::Int16:
    case PrimitiveType::UInt8:
    case PrimitiveType::UInt16: return PrimitiveType::Int32;
    default: return type;
    }
}

PrimitiveType common_type(PrimitiveType a, PrimitiveType b) {
    const bool floating_a = is_floating_kind(a);
    const bool floating_b = is_floating_kind(b);
    if (floating_a && floating_b) {
        if (a == b) return a;
        const int rank_a = floating_rank(a);
        const int rank_b = floating_rank(b);
        // The kinds differ here, so a tie at rank 0 is Half with BFloat, and neither can stand for
        // both. On another tie the first operand's kind is taken.
        if (rank_a == rank_b) return rank_a == 0 ? PrimitiveType::Float : a;
        return rank_a > rank_b ? a : b;
    }
    if (floating_a) return a;
    if (floating_b) return b;
    // Promotion comes before the comparison: Int8 and UInt8 both become Int32 and meet as equal.
    a = promoted(a);
    b = promoted(b);
    if (a == b) return a;
    if (is_signed_kind(a) == is_signed_kind(b)) return bit_width(a) >= bit_width(b) ? a : b;
    // From here the signs differ: Int32 with UInt32 gives UInt32, Int64 with UInt32 gives Int64.
    const PrimitiveType signed_type = is_signed_kind(a) ? a : b;
    const PrimitiveType unsigned_type = is_signed_kind(a) ? b : a;
    // The unsigned kind wins at equal or greater width; a wider signed kind holds all of it.
    if (bit_width(unsigned_type) >= bit_width(signed_type)) return unsigned_type;
    return signed_type;
}

bool converts_through_float(PrimitiveType from, PrimitiveType to) {
    return (from == PrimitiveType::Half && to == PrimitiveType::BFloat) ||
           (from == PrimitiveType::BFloat && to == PrimitiveType::Half);
}

bool rounds_twice_into(PrimitiveType from, PrimitiveType to) {
    if (to != PrimitiveType::BFloat) return false;
    if (is_integer_kind(from)) return bit_width(from) > 16;
    return from == PrimitiveType::X86_FP80 || from == PrimitiveType::FP128 ||
           from == PrimitiveType::PPC_FP128;
}

} // namespace velk::types
