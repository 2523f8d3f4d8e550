#include "targets/offloading/data_offloading_node.h"

#include <utility>

#include "ir/exceptions.h"

namespace velk::offloading {

DataOffloadingNode::DataOffloadingNode(std::uint64_t element_id, const DebugInfo& debug_info,
                                       graph::Vertex vertex, data_flow::DataFlowGraph& parent,
                                       const data_flow::LibraryNodeCode& code,
                                       const std::vector<std::string>& outputs,
                                       const std::vector<std::string>& inputs,
                                       DataTransferDirection direction, BufferLifecycle lifecycle,
                                       symbolic::Expression size)
    : LibraryNode(element_id, debug_info, vertex, parent, code, outputs, inputs, true,
                  data_flow::ImplementationType_NONE),
      direction_(direction), lifecycle_(lifecycle), size_(std::move(size)) {}

symbolic::Expression DataOffloadingNode::alloc_size() const { return size_; }

bool DataOffloadingNode::redundant_with(const DataOffloadingNode& other) const {
    return code() == other.code() &&
           static_cast<int>(direction_) + static_cast<int>(other.direction_) == 0 &&
           static_cast<int>(lifecycle_) + static_cast<int>(other.lifecycle_) == 0 &&
           symbolic::null_safe_eq(size_, other.size_);
}

void DataOffloadingNode::remove_free() {
    if (!is_free()) return;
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
}

bool DataOffloadingNode::equal_with(const DataOffloadingNode& other) const {
    return code() == other.code() && direction_ == other.direction_ &&
           lifecycle_ == other.lifecycle_ && symbolic::null_safe_eq(size_, other.size_);
}

std::string DataOffloadingNode::toStr() const {
    std::string text = code().value();
    text += is_d2h() ? " D2H" : is_h2d() ? " H2D" : " NONE";
    text += is_free() ? " FREE" : is_alloc() ? " ALLOC" : " NO_CHANGE";
    return text;
}

symbolic::SymbolSet DataOffloadingNode::symbols() const {
    if (size_.is_null()) return {};
    return symbolic::atoms(size_);
}

symbolic::Expression DataOffloadingNode::flop() const { return symbolic::zero(); }

void DataOffloadingNode::replace(symbolic::Expression old, symbolic::Expression new_) {
    if (!size_.is_null()) size_ = symbolic::subs(size_, old, new_);
}

} // namespace velk::offloading
