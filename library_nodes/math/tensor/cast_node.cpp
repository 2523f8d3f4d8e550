#include "library_nodes/math/tensor/cast_node.h"

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "library_nodes/math/in_place.h"
#include "types/pointer.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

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

void CastNode::validate(const Function& function) const {
    CodeNode::validate(function);
    const df::DataFlowGraph& graph = get_parent();
    for (const df::Memlet& memlet : graph.in_edges(*this)) check_memlet(memlet, "Input");
    for (const df::Memlet& memlet : graph.out_edges(*this)) check_memlet(memlet, "Output");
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
    add_element_block(builder, body, x_name, y_name, x_type, y_type, subset, "_in",
                      [&](scf::Block& block) -> df::CodeNode& {
                          return builder.add_tasklet(block, df::assign, "_out", {"_in"});
                      });
    return true;
}

} // namespace velk::math::tensor
