#include "passes/trivial_reference_conversion.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/memlet.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk {
namespace passes {

TrivialReferenceConversion::TrivialReferenceConversion(
    builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager)
    : NonStoppingStructuredVELKVisitor(builder, analysis_manager) {}

namespace {

bool is_pointer_to_pointer(const types::IType& type) {
    if (type.type_id() != types::TypeID::Pointer) return false;
    const auto& pointer = static_cast<const types::Pointer&>(type);
    return pointer.has_pointee_type() &&
           pointer.pointee_type().type_id() == types::TypeID::Pointer;
}

}  // namespace

bool TrivialReferenceConversion::accept(structured_control_flow::Block& block) {
    bool changed = false;
    for (data_flow::Memlet& memlet : block.dataflow().edges()) {
        if (memlet.type() != data_flow::MemletType::Reference) continue;
        const symbolic::Subset& subset = memlet.subset();
        if (subset.size() != 1 || !symbolic::eq(subset[0], symbolic::zero())) continue;
        if (!is_pointer_to_pointer(memlet.base_type())) continue;
        memlet.set_base_type(types::Pointer(types::Scalar(types::PrimitiveType::Int8)));
        changed = true;
    }
    return changed;
}

}  // namespace passes
}  // namespace velk
