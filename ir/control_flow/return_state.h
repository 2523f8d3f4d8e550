#pragma once

#include <cstdint>
#include <string>

#include "ir/control_flow/state.h"
#include "ir/return_value.h"
#include "types/type.h"

namespace velk {
namespace control_flow {

// A state that ends the function with its return value.
class ReturnState : public State, public ReturnValue {
public:
    ReturnState(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                const std::string& data);
    // Keeps its own copy of the type.
    ReturnState(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                const std::string& data, const types::IType& type);
    ~ReturnState() override;

    // The data flow; then, within a state machine, that no edge leaves the state; then that
    // data names a container (data return) or none (constant return).
    void validate(const Function& function) const override;
    // Also renames the returned container when it is old.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
};

}  // namespace control_flow
}  // namespace velk
