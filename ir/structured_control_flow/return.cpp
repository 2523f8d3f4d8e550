#include "ir/structured_control_flow/return.h"

#include "ir/exceptions.h"
#include "ir/function.h"

namespace velk {
namespace structured_control_flow {

Return::Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data)
    : ControlFlowNode(element_id, debug_info), data_(data) {}

Return::Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data,
               const types::IType& type)
    : ControlFlowNode(element_id, debug_info), data_(data), type_(type.clone()) {}

void Return::validate(const Function& function) const {
    if (is_data()) {
        if (!data_.empty() && !function.exists(data_)) {
            throw InvalidVELKException("Return node with data '" + data_ +
                                       "' does not correspond to any container");
        }
    } else if (function.exists(data_)) {
        throw InvalidVELKException("Return node with constant data '" + data_ +
                                   "' cannot correspond to any container");
    }
}

void Return::replace(symbolic::Expression old, symbolic::Expression new_) {
    if (is_constant()) return;
    if (old->__str__() == data_) data_ = new_->__str__();
}

}  // namespace structured_control_flow
}  // namespace velk
