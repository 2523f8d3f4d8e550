/*
 * Gives a while loop its one owned body and hands validation and symbol replacement on to it.
 */
#include "ir/structured_control_flow/while.h"

namespace velk {
namespace structured_control_flow {

While::While(std::uint64_t element_id, const DebugInfo& debug_info)
    : ControlFlowNode(element_id, debug_info),
      root_(std::make_unique<Sequence>(element_id + 1, debug_info)) {
    // The body's constructor takes no owner, so the link back is set here.
    root_->owner_ = this;
}

While::~While() = default;

void While::validate(const Function& function) const {
    root_->validate(function);
}

void While::replace(symbolic::Expression old, symbolic::Expression new_) {
    root_->replace(old, new_);
}

}  // namespace structured_control_flow
}  // namespace velk
