#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ir/structured_control_flow/control_flow_node.h"
#include "types/type.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// Leaves the function. A data return names the container whose value is returned (or
// nothing, for no value); a constant return holds the literal text and its type.
class Return : public ControlFlowNode {
public:
    Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data);
    // Keeps a clone of the type.
    Return(std::uint64_t element_id, const DebugInfo& debug_info, const std::string& data,
           const types::IType& type);

    const std::string& data() const { return data_; }
    // Null for a data return.
    const types::IType* type() const { return type_.get(); }
    bool is_data() const { return type_ == nullptr; }
    bool is_constant() const { return type_ != nullptr; }

    void validate(const Function& function) const override;
    // Renames the returned container; a constant is left as it is.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

protected:
    friend class builder::StructuredVELKBuilder;

    std::string data_;
    std::unique_ptr<types::IType> type_;
};

}  // namespace structured_control_flow
}  // namespace velk
