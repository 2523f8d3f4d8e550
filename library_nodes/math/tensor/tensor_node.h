#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/data_flow/tasklet_code.h"
#include "library_nodes/math/in_place.h"
#include "library_nodes/math/math_node.h"
#include "types/primitive_type.h"

namespace velk::builder {
class StructuredVELKBuilder;
}
namespace velk::structured_control_flow {
class Block;
}

namespace velk::math::tensor {

// The base of every tensor node ("ml::..."): an operation over whole flat tensors. Each memlet
// of the node carries a scalar container or a whole pointer to scalars (never an element of
// it: the expansion does the indexing), and all of them one common element type, so that the
// expansion can pick one tasklet or C math call for every element.
class TensorNode : public MathNode {
public:
    // The connector rules of every code node, then per memlet (inputs first, each in the
    // graph's order): a scalar or a flat, undereferenced pointer; then one common element
    // type; then integer element types only where the kind supports them; last, no output
    // that shares storage with an input the kind cannot read in place (math/in_place.h).
    // Throws InvalidVELKException at the first rule broken.
    void validate(const Function& function) const override;

    // The element type all memlets of the node share in graph; InvalidVELKException when they
    // differ or the node has none.
    types::PrimitiveType primitive_type(const data_flow::DataFlowGraph& graph) const;

    // int_smin / int_smax for the signed kinds, int_umin / int_umax for every other type.
    static data_flow::TaskletCode get_integer_minmax_tasklet(types::PrimitiveType type,
                                                             bool is_max);

    // Whether Bool and the integer kinds pass validation.
    virtual bool supports_integer_types() const = 0;

    // How the output may share storage with the container read through connector input
    // (math/in_place.h): Never by default.
    virtual InPlace in_place(const std::string& /*input*/) const { return InPlace::Never; }

    // What the node accesses through connector (math/in_place.h): not known by default.
    virtual Accessed accessed(const std::string& /*connector*/) const { return {}; }

protected:
    // The larger (is_max) or smaller of connectors _in1 and _in2 into _out, in block: the
    // integer tasklet for integer kinds, fmax / fmin (which drop a NaN) for the others.
    data_flow::CodeNode& add_extreme(builder::StructuredVELKBuilder& builder,
                                     structured_control_flow::Block& block,
                                     types::PrimitiveType type, bool is_max) const;

    TensorNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
               const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
               const data_flow::ImplementationType& implementation_type);
};

} // namespace velk::math::tensor
