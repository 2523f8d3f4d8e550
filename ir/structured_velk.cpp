#include "ir/structured_velk.h"

#include "ir/storage_aliases.h"
#include "ir/structured_control_flow/loop_exits.h"
#include "types/scalar.h"

namespace velk {

StructuredVELK::StructuredVELK(const std::string& name, const FunctionType& type,
                               const types::IType& return_type)
    : Function(name, type, return_type),
      root_(std::make_unique<structured_control_flow::Sequence>(element_counter_, DebugInfo())) {}

StructuredVELK::StructuredVELK(const std::string& name, const FunctionType& type)
    : StructuredVELK(name, type, types::Scalar(types::PrimitiveType::Void)) {}

StructuredVELK::~StructuredVELK() = default;

void StructuredVELK::validate() const {
    Function::validate();
    // Nodes that may not work in place ask where views point; one walk answers them all.
    const StorageAliases::Reuse reuse(*this);
    root_->validate(*this);
    structured_control_flow::check_loop_exits(*root_);
}

}  // namespace velk
