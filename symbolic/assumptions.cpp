/*
 * Derives the effective bounds of a symbol, builds the initial assumption that a type implies, and
 * implements the layered map that holds assumptions per symbol. The map keeps a writable own layer
 * over an immutable layer that several maps may point to. Const access reads through both, while
 * non-const access first brings the entries concerned into the own layer. Throughout, hidden_ must
 * equal the number of symbols present in both layers, since size() subtracts it.
 */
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
    // All bounds hold at once, so the largest is the strongest: {0, 4} gives 4. An empty set has
    // no maximum and is treated as unbounded.
    const Expression m = lower_bounds_.empty()
                             ? Expression(symcore::negative_infinity())
                             : symcore::max(symcore::vec_basic(lower_bounds_.begin(), lower_bounds_.end()));
    if (tight_lower_bound_.is_null()) return m;
    // Tests the value, not the set's emptiness, because create() may have inserted -oo itself.
    // With a finite m both count: m = 4 and a tight bound of 3 give 4.
    if (symbolic::eq(m, symcore::negative_infinity())) return tight_lower_bound_;
    return symbolic::max(m, tight_lower_bound_);
}

Expression Assumption::upper_bound() const {
    // Mirror of the lower bound: the smallest holds, so {10, 8} with a tight bound of 6 gives 6.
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
    // The cast keeps the value only up to 2^63 - 1; the largest maximum passed here, 4294967295,
    // fits.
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
        // Zero is included, so a null pointer lies within the range.
        range = {symbolic::zero(), symcore::infinity()};
    } else {
        throw std::runtime_error("Unsupported type");
    }
    Assumption assumption(symbol);
    // The range goes into the bound sets and the legacy fields alike, infinities included. The
    // tight bounds stay empty, because a type's limits need not be reached.
    assumption.add_lower_bound(range.lower);
    assumption.add_upper_bound(range.upper);
    assumption.lower_bound_deprecated(range.lower);
    assumption.upper_bound_deprecated(range.upper);
    return assumption;
}

void AssumptionMap::const_iterator::skip_hidden() {
    // An iterator made from a non-const lookup has no map, hence no shared layer to cross into.
    if (!map_) return;
    if (!in_shared_ && it_ == map_->own_.cend() && map_->shared_) {
        in_shared_ = true;
        it_ = map_->shared_->cbegin();
    }
    if (!in_shared_) return;
    while (it_ != map_->shared_->cend() && map_->own_.contains(it_->first)) ++it_;
    // The end of the whole map is the end of the own layer.
    if (it_ == map_->shared_->cend()) {
        // Without this reset a finished walk would never equal end(), as equality also compares
        // the layer flag. With own {a} and shared {a, b}, the walk gives the own a, skips the
        // shared a, gives b and ends here.
        in_shared_ = false;
        it_ = map_->own_.cend();
    }
}

AssumptionMap::const_iterator& AssumptionMap::const_iterator::operator++() {
    ++it_;
    skip_hidden();
    return *this;
}

AssumptionMap::const_iterator AssumptionMap::begin() const {
    const_iterator first(this, false, own_.cbegin());
    first.skip_hidden();
    return first;
}

AssumptionMap::const_iterator AssumptionMap::end() const { return const_iterator(this, false, own_.cend()); }

AssumptionMap::iterator AssumptionMap::begin() {
    // A plain Entries iterator can walk one layer only. Inserting may rehash, so take begin()
    // before end(), as a range-for does.
    flatten();
    return own_.begin();
}

AssumptionMap::const_iterator AssumptionMap::find(const Symbol& symbol) const {
    if (const auto it = own_.find(symbol); it != own_.end()) return const_iterator(this, false, it);
    if (shared_) {
        if (const auto it = shared_->find(symbol); it != shared_->end()) return const_iterator(this, true, it);
    }
    return end();
}

AssumptionMap::iterator AssumptionMap::find(const Symbol& symbol) {
    if (const auto it = own_.find(symbol); it != own_.end()) return it;
    if (shared_) {
        if (const auto it = shared_->find(symbol); it != shared_->end()) {
            // The copy now hides its original, so the size is unchanged: 1 own and 3 shared become
            // 2 + 3 - 1 = 4. Other maps on the shared layer don't see later writes to the copy.
            ++hidden_;
            return own_.emplace(*it).first;
        }
    }
    return own_.end();
}

bool AssumptionMap::contains(const Symbol& symbol) const {
    return own_.contains(symbol) || (shared_ && shared_->contains(symbol));
}

const Assumption& AssumptionMap::at(const Symbol& symbol) const {
    const const_iterator it = find(symbol);
    if (it == end()) throw std::out_of_range("_Map_base::at");
    return it->second;
}

Assumption& AssumptionMap::at(const Symbol& symbol) {
    const iterator it = find(symbol);
    if (it == own_.end()) throw std::out_of_range("_Map_base::at");
    return it->second;
}

Assumption& AssumptionMap::operator[](const Symbol& symbol) {
    // Looking up first matters: indexing own_ directly would put a default entry over a shared one
    // and leave hidden_ too low.
    if (const iterator it = find(symbol); it != own_.end()) return it->second;
    return own_[symbol];
}

AssumptionMap::size_type AssumptionMap::erase(const Symbol& symbol) {
    // Removing just the own entry would uncover a shared one of the same symbol, and the shared
    // layer can't be edited.
    flatten();
    return own_.erase(symbol);
}

AssumptionMap::iterator AssumptionMap::erase(iterator position) {
    // An own entry; flattening keeps the entry but may move it.
    const Symbol symbol = position->first;
    flatten();
    return own_.erase(own_.find(symbol));
}

void AssumptionMap::clear() {
    own_.clear();
    // Gives up this map's reference only; other maps keep the layer alive.
    shared_.reset();
    hidden_ = 0;
}

void AssumptionMap::flatten() {
    if (!shared_) return;
    // try_emplace leaves existing own entries in place, so they win over the shared ones they hid.
    for (const auto& entry : *shared_) own_.try_emplace(entry.first, entry.second);
    shared_.reset();
    hidden_ = 0;
}

void AssumptionMap::share() {
    // Keeping the present layer also keeps its pointer, by which visit_differences recognizes maps
    // that share.
    if (own_.empty()) return;
    if (!shared_) {
        shared_ = std::make_shared<const Entries>(std::move(own_));
    } else {
        Entries entries = std::move(own_);
        // Own entries are in place already, so older shared values for the same symbols are passed
        // over. Maps holding the old layer keep it unchanged.
        for (const auto& entry : *shared_) entries.try_emplace(entry.first, entry.second);
        shared_ = std::make_shared<const Entries>(std::move(entries));
    }
    // A moved-from map has unspecified contents, so it is replaced by an empty one; hidden_ = 0
    // depends on that.
    own_ = Entries();
    hidden_ = 0;
}

} // namespace symbolic
} // namespace velk
