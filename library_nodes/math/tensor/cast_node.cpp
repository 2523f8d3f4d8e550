/*
 * Implements the element-wise conversion node: validation that allows input and output to have
 * different element types, and the loop body that converts one element. The surrounding loops are
 * not built here; expand_operation receives the body, the operand names and types, and the subset
 * of the current element. It emits one assignment when the target type equals the output type, and
 * otherwise two assignments with a temporary of the target type between them.
 */
#include "library_nodes/math/tensor/cast_node.h"

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "library_nodes/math/in_place.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// Accepts a scalar, or a pointer to scalars with an empty subset, meaning the whole array is
// passed. The side text just names the input or output in the message.
void check_memlet(const df::Memlet& memlet, const std::string& side) {
    const types::IType& type = memlet.base_type();
    if (type.type_id() == types::TypeID::Scalar) return;
    if (type.type_id() != types::TypeID::Pointer) {
        throw InvalidVELKException(
            "CastNode: " + side +
            " memlet must be of scalar or pointer type. Found type: " + type.print());
    }
    const auto& pointee = static_cast<const types::Pointer&>(type).pointee_type();
    if (pointee.type_id() != types::TypeID::Scalar) {
        throw InvalidVELKException("CastNode: " + side +
                                   " memlet pointer must be flat (pointer to scalar). Found "
                                   "type: " +
                                   pointee.print());
    }
    // A subset would select one element, whereas the node itself walks the array by its shape.
    if (!memlet.subset().empty()) {
        throw InvalidVELKException("CastNode: " + side +
                                   " memlet pointer must not be dereferenced.");
    }
}

} // namespace

CastNode::CastNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                   df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape,
                   types::PrimitiveType target_type)
    : ElementWiseUnaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Cast, shape),
      target_type_(target_type) {}

// Calls CodeNode::validate directly, so the memlet checks that follow are made here, each edge on
// its own with no comparison of element types.
void CastNode::validate(const Function& function) const {
    CodeNode::validate(function);
    const df::DataFlowGraph& graph = get_parent();
    for (const df::Memlet& memlet : graph.in_edges(*this)) check_memlet(memlet, "Input");
    for (const df::Memlet& memlet : graph.out_edges(*this)) check_memlet(memlet, "Output");
    if (target_type_ == types::PrimitiveType::Void) {
        throw InvalidVELKException("CastNode: target type Void holds no value");
    }
    // The element types may differ: in place needs the same bytes at every index as well.
    refuse_aliased_output(
        function, *this, [this](const std::string& input) { return in_place(input); },
        [this](const std::string& connector) { return accessed(connector); });
}

std::unique_ptr<df::DataFlowNode> CastNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  df::DataFlowGraph& parent) const {
    return std::make_unique<CastNode>(element_id, debug_info(), vertex, parent, shape(),
                                      target_type_);
}

bool CastNode::expand_operation(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                                scf::Sequence& body, const std::string& x_name,
                                const std::string& y_name, const types::IType& x_type,
                                const types::IType& y_type, const symbolic::Subset& subset) {
    // The assignment converts by itself when its two sides differ in type, so one is enough here,
    // even if X already has the target type too.
    if (target_type_ == y_type.primitive_type()) {
        add_element_block(builder, body, x_name, y_name, x_type, y_type, subset, "_in",
                          [&](scf::Block& block) -> df::CodeNode& {
                              return builder.add_tasklet(block, df::assign, "_out", {"_in"});
                          });
        return true;
    }
    // Y = (Y's type) (target type) X: each element is rounded through the target type, as
    // converting an array and then storing it into Y does.
    const types::Scalar target(target_type_);
    // A fresh name keeps several casts in one function from sharing a temporary.
    const std::string rounded = builder.find_new_name("_cast");
    builder.add_container(rounded, target);
    scf::Block& block = builder.add_block(body);
    df::AccessNode& input = expansion::add_operand(builder, block, x_name, x_type);
    // Two assignments chained through the temporary fix the order of the conversions. With a
    // Double X, a Float target and a Double Y, 16777217 becomes 16777216 in the temporary and
    // stays so in Y; a single assignment would keep 16777217.
    auto& to_target = builder.add_tasklet(block, df::assign, "_out", {"_in"});
    auto& held = builder.add_access(block, rounded);
    auto& to_output = builder.add_tasklet(block, df::assign, "_out", {"_in"});
    df::AccessNode& output = builder.add_access(block, y_name);
    builder.add_memlet(block, input, "void", to_target, "_in",
                       expansion::operand_subset(x_type, subset), x_type);
    // The temporary is a scalar, so its memlets have empty subsets; its type on both sides is what
    // forces the rounding.
    builder.add_memlet(block, to_target, "_out", held, "void", {}, target);
    builder.add_memlet(block, held, "void", to_output, "_in", {}, target);
    builder.add_memlet(block, to_output, "_out", output, "void",
                       expansion::operand_subset(y_type, subset), y_type);
    return true;
}

} // namespace velk::math::tensor
