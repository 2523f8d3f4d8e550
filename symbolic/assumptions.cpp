#include "symbolic/assumptions.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "types/type.h"

namespace velk {
namespace symbolic {

Assumption::Assumption() : Assumption(symbolic::symbol("")) {}

Assumption::Assumption(const Symbol& symbol)
    : symbol_(symbol),
      lower_bound_deprecated_(symcore::negative_infinity()),
      upper_bound_deprecated_(symcore::infinity()) {}

Expression Assumption::lower_bound() const {
    const Expression m = lower_bounds_.empty()
                             ? Expression(symcore::negative_infinity())
                             : symcore::max(symcore::vec_basic(lower_bounds_.begin(), lower_bounds_.end()));
    if (tight_lower_bound_.is_null()) return m;
    if (symbolic::eq(m, symcore::negative_infinity())) return tight_lower_bound_;
    return symbolic::max(m, tight_lower_bound_);
}

Expression Assumption::upper_bound() const {
    const Expression m = upper_bounds_.empty()
                             ? Expression(symcore::infinity())
                             : symcore::min(symcore::vec_basic(upper_bounds_.begin(), upper_bounds_.end()));
    if (tight_upper_bound_.is_null()) return m;
    if (symbolic::eq(m, symcore::infinity())) return tight_upper_bound_;
    return symbolic::min(m, tight_upper_bound_);
}

namespace {

struct Range {
    Expression lower;
    Expression upper;
};

template <class T>
Range range_of() {
    return {symbolic::integer(std::numeric_limits<T>::min()), symbolic::integer(std::numeric_limits<T>::max())};
}

Range unsigned_range(std::uint64_t max) {
    return {symbolic::zero(), symbolic::integer(static_cast<std::int64_t>(max))};
}

Range scalar_range(types::PrimitiveType kind) {
    const Expression inf = symcore::infinity();
    const Expression ninf = symcore::negative_infinity();
    switch (kind) {
        case types::PrimitiveType::Bool: return {symbolic::zero(), symbolic::one()};
        case types::PrimitiveType::Int8: return range_of<std::int8_t>();
        case types::PrimitiveType::Int16: return range_of<std::int16_t>();
        case types::PrimitiveType::Int32: return range_of<std::int32_t>();
        case types::PrimitiveType::Int64: return range_of<std::int64_t>();
        case types::PrimitiveType::Int128: return {ninf, inf};
        case types::PrimitiveType::UInt8: return unsigned_range(std::numeric_limits<std::uint8_t>::max());
        case types::PrimitiveType::UInt16: return unsigned_range(std::numeric_limits<std::uint16_t>::max());
        case types::PrimitiveType::UInt32: return unsigned_range(std::numeric_limits<std::uint32_t>::max());
        // 2^64 - 1 does not fit a signed integer; the range is left open above.
        case types::PrimitiveType::UInt64:
        case types::PrimitiveType::UInt128: return {symbolic::zero(), inf};
        default: throw std::runtime_error("Unsupported type");
    }
}

} // namespace

Assumption Assumption::create(const Symbol& symbol, const types::IType& type) {
    Range range;
    if (type.type_id() == types::TypeID::Scalar) {
        range = scalar_range(type.primitive_type());
    } else if (type.type_id() == types::TypeID::Pointer) {
        range = {symbolic::zero(), symcore::infinity()};
    } else {
        throw std::runtime_error("Unsupported type");
    }
    Assumption assumption(symbol);
    assumption.add_lower_bound(range.lower);
    assumption.add_upper_bound(range.upper);
    assumption.lower_bound_deprecated(range.lower);
    assumption.upper_bound_deprecated(range.upper);
    return assumption;
}

} // namespace symbolic
} // namespace velk
