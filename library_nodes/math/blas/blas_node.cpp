/*
 * Holds the element precision shared by the BLAS nodes and the two checks a node can call from its
 * validate. Both checks walk the memlets of the node, inputs before outputs, and throw at the
 * first misfit. One looks at the element type of the container behind a memlet, the other at the
 * type left once the subset is applied.
 */
#include "library_nodes/math/blas/blas_node.h"

#include <algorithm>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"

namespace velk::math::blas {

BLASNode::BLASNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
                   const std::vector<std::string>& outputs,
                   const std::vector<std::string>& inputs,
                   const data_flow::ImplementationType& implementation_type,
                   BLAS_Precision precision)
    : MathNode(element_id, debug_info, vertex, parent, code, outputs, inputs,
               implementation_type),
      precision_(precision) {}

types::PrimitiveType BLASNode::scalar_primitive() const {
    switch (precision_) {
    case BLAS_Precision::d: return types::PrimitiveType::Double;
    case BLAS_Precision::s: return types::PrimitiveType::Float;
    case BLAS_Precision::h: return types::PrimitiveType::Half;
    // Void serves as "no usable type", and check_precision depends on that meaning.
    default: return types::PrimitiveType::Void;
    }
}

void BLASNode::check_precision(const std::vector<std::string>& connectors) const {
    const auto on = [&](const std::string& connector) {
        return std::find(connectors.begin(), connectors.end(), connector) != connectors.end();
    };
    // far is the node at the other end of the memlet and is used just to name the container in the
    // message.
    const auto check = [&](const data_flow::Memlet& memlet, const data_flow::DataFlowNode& far) {
        const types::PrimitiveType element = memlet.base_type().primitive_type();
        // Without the test for Void, a precision with no scalar type would match a memlet whose
        // element type is itself Void.
        if (scalar_primitive() != types::PrimitiveType::Void && element == scalar_primitive()) {
            return;
        }
        const auto value = static_cast<std::int32_t>(precision_);
        // The number is cast to a character just when it is a listed precision: 'd' is shown as d,
        // while a node built with the value 7 is shown as 7.
        const bool listed =
            std::find(precisions.begin(), precisions.end(), value) != precisions.end();
        const std::string letter =
            listed ? std::string(1, static_cast<char>(value)) : std::to_string(value);
        // The far end may be something other than an access node, which has no container name to
        // show.
        const auto* access = dynamic_cast<const data_flow::AccessNode*>(&far);
        throw InvalidVELKException(
            "Library node " + std::to_string(element_id()) + " (" + code().value() +
            "): precision " + letter + " does not match the element type " +
            types::primitive_type_to_string(element) + " of " +
            (access != nullptr ? access->data() : std::string("its operand")));
    };
    const data_flow::DataFlowGraph& graph = get_parent();
    for (const data_flow::Memlet& memlet : graph.in_edges(*this)) {
        // A connector that is not in the list is passed over, so a node names those whose element
        // type must match.
        if (on(memlet.dst_conn())) check(memlet, memlet.src());
    }
    for (const data_flow::Memlet& memlet : graph.out_edges(*this)) {
        if (on(memlet.src_conn())) check(memlet, memlet.dst());
    }
}

void BLASNode::check_operand_kinds(const Function& function,
                                   const std::vector<std::string>& arrays,
                                   const std::vector<std::string>& scalars) const {
    const data_flow::DataFlowGraph& graph = get_parent();
    const auto check = [&](const data_flow::Memlet& memlet, const std::string& connector) {
        // The subset decides the outcome: a memlet with base type double* and an empty subset
        // carries a pointer, while one that selects an element carries a scalar and is refused on
        // an array connector.
        const types::IType& carried = memlet.result_type(function);
        const bool array = carried.type_id() == types::TypeID::Pointer ||
                           carried.type_id() == types::TypeID::Array;
        const auto on = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), connector) != list.end();
        };
        const char* wanted = nullptr;
        if (on(arrays) && !array) wanted = "a pointer or an array";
        // A connector named in both lists would be reported as wanting a scalar, since this test
        // comes second.
        if (on(scalars) && carried.type_id() != types::TypeID::Scalar) wanted = "a scalar";
        if (wanted == nullptr) return;
        throw InvalidVELKException("Library node " + std::to_string(element_id()) + " (" +
                                   code().value() + "): " + connector + " must carry " + wanted +
                                   ", not " + carried.print());
    };
    // Both lists are tested for one memlet before the next is looked at, so the order of the edges
    // decides which misfit is reported.
    for (const data_flow::Memlet& memlet : graph.in_edges(*this)) check(memlet, memlet.dst_conn());
    for (const data_flow::Memlet& memlet : graph.out_edges(*this)) check(memlet, memlet.src_conn());
}

} // namespace velk::math::blas
