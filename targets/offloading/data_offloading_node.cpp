#include "targets/offloading/data_offloading_node.h"

#include <utility>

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
