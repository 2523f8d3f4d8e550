/*
 * Checks the memlets of tensor nodes and settles the single element type their expansions work in.
 * validate runs from the general to the specific: the form of each memlet, the common type,
 * integer support, then storage shared between inputs and output. The answers that differ per
 * operation come from the virtual methods supports_integer_types, in_place and accessed.
 * Expansions can also call primitive_type and add_extreme directly, so the type lookup repeats the
 * checks it depends on.
 */
#include "library_nodes/math/tensor/tensor_node.h"

#include <optional>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/in_place.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
using types::PrimitiveType;

namespace {

// The scalar a tensor memlet carries: its own type, or what a pointer points to.
PrimitiveType element_type(const df::Memlet& memlet) {
    const types::IType& type = memlet.base_type();
    // A scalar memlet is its own element. For a pointer exactly one level is removed, so a pointer
    // to a pointer or to an array throws.
    if (type.type_id() == types::TypeID::Scalar) return type.primitive_type();
    if (type.type_id() != types::TypeID::Pointer) {
        throw InvalidVELKException("TensorNode: Edge must be scalar or pointer type");
    }
    const auto& pointee = static_cast<const types::Pointer&>(type).pointee_type();
    if (pointee.type_id() != types::TypeID::Scalar) {
        throw InvalidVELKException("TensorNode: Pointer must point to scalar type");
    }
    return pointee.primitive_type();
}

// Stricter than element_type: it also rejects a subset on a pointer, since the node takes the
// whole tensor and the expansion computes the offsets itself. A scalar returns early, with its
// subset left unchecked. The side goes into the message so that the reader knows which end is
// wrong.
void check_memlet(const df::Memlet& memlet, const std::string& side) {
    const types::IType& type = memlet.base_type();
    if (type.type_id() == types::TypeID::Scalar) return;
    if (type.type_id() != types::TypeID::Pointer) {
        throw InvalidVELKException(
            "TensorNode: " + side +
            " memlet must be of scalar or pointer type. Found type: " + type.print());
    }
    const auto& pointee = static_cast<const types::Pointer&>(type).pointee_type();
    if (pointee.type_id() != types::TypeID::Scalar) {
        throw InvalidVELKException("TensorNode: " + side +
                                   " memlet pointer must be flat (pointer to scalar). Found "
                                   "type: " +
                                   pointee.print());
    }
    if (!memlet.subset().empty()) {
        throw InvalidVELKException("TensorNode: " + side +
                                   " memlet pointer must not be dereferenced.");
    }
}

} // namespace

TensorNode::TensorNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                       df::DataFlowGraph& parent, const df::LibraryNodeCode& code,
                       const std::vector<std::string>& outputs,
                       const std::vector<std::string>& inputs,
                       const df::ImplementationType& implementation_type)
    : MathNode(element_id, debug_info, vertex, parent, code, outputs, inputs, implementation_type) {
}

PrimitiveType TensorNode::primitive_type(const df::DataFlowGraph& graph) const {
    // Shared by both loops, so outputs are compared with the inputs as well as with each other.
    // Two Float inputs and a Double output fail at the output, with Float reported first.
    std::optional<PrimitiveType> common;
    const auto compare = [&](const df::Memlet& memlet, const char* side) {
        const PrimitiveType type = element_type(memlet);
        if (common && *common != type) {
            throw InvalidVELKException(std::string("TensorNode: All ") + side +
                                       " memlets must have the same primitive type. Found " +
                                       types::primitive_type_to_string(*common) + " and " +
                                       types::primitive_type_to_string(type));
        }
        common = type;
    };
    for (const df::Memlet& memlet : graph.in_edges(*this)) compare(memlet, "input");
    for (const df::Memlet& memlet : graph.out_edges(*this)) compare(memlet, "output");
    // Reached only when both loops ran zero times; there is no default type to fall back on.
    if (!common) {
        throw InvalidVELKException("TensorNode: No edges found to determine primitive type");
    }
    return *common;
}

void TensorNode::validate(const Function& function) const {
    CodeNode::validate(function);
    const df::DataFlowGraph& graph = get_parent();
    for (const df::Memlet& memlet : graph.in_edges(*this)) check_memlet(memlet, "Input");
    for (const df::Memlet& memlet : graph.out_edges(*this)) check_memlet(memlet, "Output");
    // Needs the memlet checks above to have passed, so that a malformed memlet is reported with
    // its side and not by the plainer errors of element_type.
    const PrimitiveType type = primitive_type(graph);
    if (!supports_integer_types() && types::is_integer_kind(type)) {
        throw InvalidVELKException(
            "TensorNode: This operation does not support integer types. Found type: " +
            std::string(types::primitive_type_to_string(type)));
    }
    // The lambdas forward to virtual methods, so the rule applied is that of the concrete node
    // class: an operation that does not override in_place gets the strict default.
    refuse_aliased_output(
        function, *this, [this](const std::string& input) { return in_place(input); },
        [this](const std::string& connector) { return accessed(connector); });
}

df::TaskletCode TensorNode::get_integer_minmax_tasklet(PrimitiveType type, bool is_max) {
    // Signedness decides the order of equal bit patterns: the byte 0xFF against 1 has the maximum
    // 1 when read as signed (-1) but 255 when read as unsigned.
    if (types::is_signed_kind(type)) return is_max ? df::int_smax : df::int_smin;
    return is_max ? df::int_umax : df::int_umin;
}

df::CodeNode& TensorNode::add_extreme(builder::StructuredVELKBuilder& builder,
                                      structured_control_flow::Block& block, PrimitiveType type,
                                      bool is_max) const {
    // Integers must branch off here, because fmax and fmin work in floating point and a 64-bit
    // integer above 2^53 may not survive the trip through a double. Both branches return an
    // unconnected node; adding the memlets is up to the caller.
    if (types::is_integer_kind(type)) {
        return builder.add_tasklet(block, get_integer_minmax_tasklet(type, is_max), "_out",
                                   {"_in1", "_in2"});
    }
    return builder.add_library_node<cmath::CMathNode>(
        block, debug_info(), is_max ? cmath::CMathFunction::fmax : cmath::CMathFunction::fmin,
        type);
}

} // namespace velk::math::tensor
