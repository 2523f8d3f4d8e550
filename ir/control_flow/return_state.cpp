/*
 * Adds to a plain state the rules of a function's end, combining the state's data flow with the
 * return value kept by the other base class. Both validate and replace run the state's part first
 * and then deal with the returned data.
 */
#include "ir/control_flow/return_state.h"

#include "ir/exceptions.h"
#include "ir/velk.h"

namespace velk {
namespace control_flow {

ReturnState::ReturnState(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, const std::string& data)
    : State(element_id, debug_info, vertex), ReturnValue(data) {}

ReturnState::ReturnState(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, const std::string& data, const types::IType& type)
    : State(element_id, debug_info, vertex), ReturnValue(data, type) {}

ReturnState::~ReturnState() = default;

void ReturnState::validate(const Function& function) const {
    State::validate(function);

    // Only a state of that very machine can be asked for its edges.
    if (const auto* velk = dynamic_cast<const VELK*>(&function)) {
        if (velk->contains(*this) && velk->out_degree(*this) > 0) {
            throw InvalidVELKException("ReturnState must not have outgoing transitions");
        }
    }

    validate_value(function);
}

void ReturnState::replace(symbolic::Expression old, symbolic::Expression new_) {
    State::replace(old, new_);
    // The match is on the whole printed text: replacing A by B changes data "A" but not "A1".
    if (data_ == old->__str__()) {
        data_ = new_->__str__();
    }
}

}  // namespace control_flow
}  // namespace velk
