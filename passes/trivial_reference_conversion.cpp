#include "passes/trivial_reference_conversion.h"

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/access_node.h"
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

// Whether a pointer of this type can hold a byte pointer: an opaque one or a byte pointer.
bool takes_bytes(const types::IType& type) {
    if (type.type_id() != types::TypeID::Pointer) return false;
    const auto& pointer = static_cast<const types::Pointer&>(type);
    return !pointer.has_pointee_type() ||
           (pointer.pointee_type().type_id() == types::TypeID::Scalar &&
            pointer.pointee_type().primitive_type() == types::PrimitiveType::Int8);
}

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
        // The address is stored as it is taken: a typed pointer cannot take a byte pointer.
        const auto& pointer = static_cast<const data_flow::AccessNode&>(memlet.dst());
        if (!takes_bytes(builder_.subject().type(pointer.data()))) continue;
        memlet.set_base_type(types::Pointer(types::Scalar(types::PrimitiveType::Int8)));
        changed = true;
    }
    return changed;
}

}  // namespace passes
}  // namespace velk
