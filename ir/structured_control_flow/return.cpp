/*
 * Builds a return node from its value, leaves validation to that value, and renames the returned
 * container on substitution.
 */
#include "ir/structured_control_flow/return.h"

namespace velk {
namespace structured_control_flow {

Return::Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data)
    : ControlFlowNode(element_id, debug_info), ReturnValue(data) {}

Return::Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data,
               const types::IType& type)
    : ControlFlowNode(element_id, debug_info), ReturnValue(data, type) {}

void Return::validate(const Function& function) const { validate_value(function); }

void Return::replace(symbolic::Expression old, symbolic::Expression new_) {
    if (is_constant()) return;
    // The whole text must match: replacing x changes a returned x but leaves x1 alone.
    if (old->__str__() == data_) data_ = new_->__str__();
}

}  // namespace structured_control_flow
}  // namespace velk
