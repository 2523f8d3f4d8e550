#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ir/control_flow/state.h"
#include "types/type.h"

namespace velk {
namespace control_flow {

// A state that ends the function. It returns the container named by data, the literal text
// data as a value of its type (a constant return), or nothing when data is empty.
class ReturnState : public State {
public:
    ReturnState(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                const std::string& data);
    // Keeps its own copy of the type.
    ReturnState(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                const std::string& data, const types::IType& type);
    ~ReturnState() override;

    const std::string& data() const { return data_; }
    // Null for a data return.
    const types::IType* type() const { return type_.get(); }

    bool is_data() const { return type_ == nullptr; }
    bool is_constant() const { return type_ != nullptr; }

    // The data flow; then, within a state machine, that no edge leaves the state; then that
    // data names a container (data return) or none (constant return).
    void validate(const Function& function) const override;
    // Also renames the returned container when it is old.
    void replace(symbolic::Expression old, symbolic::Expression new_) override;

private:
    std::string data_;
    std::unique_ptr<types::IType> type_;
};

}  // namespace control_flow
}  // namespace velk
