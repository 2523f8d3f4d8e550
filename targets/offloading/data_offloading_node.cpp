/*
 * Implements the part of an offloading node that does not depend on the device: how many bytes a
 * copy moves, whether two nodes match or cancel out, and which combinations of direction,
 * lifecycle, size and offset are valid. These four values are the whole state the methods work on.
 * The size may be null and is tested before use, while the offset is set to zero at construction
 * if it was null, so the methods use it without a test.
 */
#include "targets/offloading/data_offloading_node.h"

#include <algorithm>
#include <utility>

#include "ir/exceptions.h"

namespace velk::offloading {

DataOffloadingNode::DataOffloadingNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                       graph::Vertex vertex, data_flow::DataFlowGraph& parent,
                                       const data_flow::LibraryNodeCode& code,
                                       const std::vector<std::string>& outputs,
                                       const std::vector<std::string>& inputs,
                                       DataTransferDirection direction, BufferLifecycle lifecycle,
                                       symbolic::Expression size,
                                       symbolic::Expression offset)
    : LibraryNode(element_id, debug_info, vertex, parent, code, outputs, inputs, true,
                  data_flow::ImplementationType_NONE),
      direction_(direction), lifecycle_(lifecycle), size_(std::move(size)),
      offset_(offset.is_null() ? symbolic::zero() : std::move(offset)) {}

symbolic::Expression DataOffloadingNode::alloc_size() const { return size_; }

// Splits size and offset into factors and pulls out the common ones. For size 8*N and offset 8*K
// the shared factor is 8, the rests are N and K, and the result is 8*(N - K). A sum counts as a
// single factor.
symbolic::Expression DataOffloadingNode::copy_size() const {
    if (size_.is_null() || symbolic::eq(offset_, symbolic::zero())) return size_;
    // The factors both share (element size, the conditions of a run) stay outside the
    // difference, so the count reads as the span it is.
    const auto factors = [](const symbolic::Expression& e) {
        return symcore::is_a<symcore::Mul>(*e) ? e->get_args() : symcore::vec_basic{e};
    };
    symcore::vec_basic of_size = factors(size_), of_offset = factors(offset_);
    symbolic::Expression shared = symbolic::one(), rest = symbolic::one();
    for (const symbolic::Expression& factor : of_size) {
        auto match = std::find_if(of_offset.begin(), of_offset.end(),
                                  [&](const symbolic::Expression& other) {
                                      return symbolic::eq(factor, other);
                                  });
        if (match == of_offset.end()) {
            rest = symbolic::mul(rest, factor);
        } else {
            shared = symbolic::mul(shared, factor);
            // A matched factor is used up, so it cannot pair with a second factor of the size;
            // what remains is the offset's own rest.
            of_offset.erase(match);
        }
    }
    symbolic::Expression rest_of_offset = symbolic::one();
    for (const symbolic::Expression& factor : of_offset) {
        rest_of_offset = symbolic::mul(rest_of_offset, factor);
    }
    return symbolic::mul(shared, symbolic::sub(rest, rest_of_offset));
}

// The enum values are -1, 0 and 1, so opposites add up to zero: H2D with D2H gives 1 - 1, ALLOC
// with FREE likewise, and two neutral values give 0 + 0. Two H2D nodes give 2 and do not cancel.
bool DataOffloadingNode::redundant_with(const DataOffloadingNode& other) const {
    return code() == other.code() &&
           static_cast<int>(direction_) + static_cast<int>(other.direction_) == 0 &&
           static_cast<int>(lifecycle_) + static_cast<int>(other.lifecycle_) == 0 &&
           symbolic::null_safe_eq(size_, other.size_) && symbolic::eq(offset_, other.offset_);
}

void DataOffloadingNode::remove_free() {
    if (!is_free()) return;
    // Checked before the lifecycle changes: without a copy, the node would have nothing left to do
    // once its free is gone.
    if (!has_transfer()) {
        throw InvalidVELKException(
            "DataOffloadingNode: Tried removing free but no data transfer direction present");
    }
    lifecycle_ = BufferLifecycle::NO_CHANGE;
}

void DataOffloadingNode::validate(const Function& function) const {
    LibraryNode::validate(function);
    if ((is_alloc() || has_transfer()) && size_.is_null()) {
        throw InvalidVELKException(
            "DataOffloadingNode: A node that allocates or copies needs a size");
    }
    // Only numbers can be checked here; the offsets the transformation makes lie within their
    // sizes wherever they are evaluated.
    const auto negative = [](const symbolic::Expression& e) {
        return symcore::is_a<symcore::Integer>(*e) &&
               symcore::down_cast<symcore::Integer>(*e).is_negative();
    };
    // Expanding lets symbolic terms cancel, so size 8*N with offset 8*(N + 1) leaves -8 and is
    // refused. A difference such as 8*N - 8*K stays symbolic and passes, as does an offset equal
    // to the size, which copies zero bytes.
    if (negative(offset_) ||
        (!size_.is_null() && negative(symbolic::expand(symbolic::sub(size_, offset_))))) {
        throw InvalidVELKException(
            "DataOffloadingNode: The offset of a copy lies outside its size");
    }
}

bool DataOffloadingNode::equal_with(const DataOffloadingNode& other) const {
    return code() == other.code() && direction_ == other.direction_ &&
           lifecycle_ == other.lifecycle_ && symbolic::null_safe_eq(size_, other.size_) &&
           symbolic::eq(offset_, other.offset_);
}

std::string DataOffloadingNode::toStr() const {
    std::string text = code().value();
    text += is_d2h() ? " D2H" : is_h2d() ? " H2D" : " NONE";
    text += is_free() ? " FREE" : is_alloc() ? " ALLOC" : " NO_CHANGE";
    return text;
}

symbolic::SymbolSet DataOffloadingNode::symbols() const {
    symbolic::SymbolSet result = symbolic::atoms(offset_);
    if (!size_.is_null()) {
        for (const auto& symbol : symbolic::atoms(size_)) result.insert(symbol);
    }
    return result;
}

symbolic::Expression DataOffloadingNode::flop() const { return symbolic::zero(); }

void DataOffloadingNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    // Both expressions are rewritten together, so the span between them keeps its meaning; a null
    // size stays null.
    if (!size_.is_null()) size_ = symbolic::subs(size_, old, new_);
    offset_ = symbolic::subs(offset_, old, new_);
}

} // namespace velk::offloading
