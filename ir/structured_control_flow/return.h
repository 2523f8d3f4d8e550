#pragma once

#include <cstdint>
#include <string>

#include "ir/return_value.h"
#include "ir/structured_control_flow/control_flow_node.h"
#include "types/type.h"

namespace velk {
namespace structured_control_flow {

// Leaves the function with its return value.
class Return : public ControlFlowNode, public ReturnValue {
public:
    Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data);
    // Keeps a clone of the type.
    Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data,
           const types::IType& type);

    void validate(const Function& function) const override;
    // Renames the returned container; a constant is left as it is.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
};

}  // namespace structured_control_flow
}  // namespace velk
