#include "library_nodes/math/tensor/div_node.h"

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "library_nodes/math/tensor/reduction_identity.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// A value the integer division reads: an operand's element or a scalar of the element type.
struct Value {
    df::AccessNode* node;
    symbolic::Subset subset;
    const types::IType* type;
};

// The steps of one integer division in one block, each a tasklet writing a fresh scalar of the
// element type, so that a step reads earlier ones through their access nodes.
class DivisionSteps {
public:
    DivisionSteps(builder::StructuredVELKBuilder& builder, scf::Block& block,
                  types::PrimitiveType type)
        : builder_(builder), block_(block), scalar_(type) {}

    Value constant(const std::string& text) {
        return {&builder_.add_constant(block_, text, scalar_), {}, &scalar_};
    }

    Value fresh() {
        const std::string name = builder_.find_new_name("_div_step");
        builder_.add_container(name, scalar_);
        return {&builder_.add_access(block_, name), {}, &scalar_};
    }

    // The lowest value of the type.
    Value lowest() {
        const std::string name = builder_.find_new_name("_div_step");
        builder_.add_container(name, scalar_);
        return {&expansion::add_identity(builder_, block_, "-INFINITY", name, {}, scalar_), {},
                &scalar_};
    }

    Value apply(df::TaskletCode code, const Value& a, const Value& b) {
        const Value result = fresh();
        apply(code, a, b, result);
        return result;
    }

    void apply(df::TaskletCode code, const Value& a, const Value& b, const Value& result) {
        auto& tasklet = builder_.add_tasklet(block_, code, "_out", {"_in1", "_in2"});
        builder_.add_memlet(block_, *a.node, "void", tasklet, "_in1", a.subset, *a.type);
        builder_.add_memlet(block_, *b.node, "void", tasklet, "_in2", b.subset, *b.type);
        builder_.add_memlet(block_, tasklet, "_out", *result.node, "void", result.subset,
                            *result.type);
    }

private:
    builder::StructuredVELKBuilder& builder_;
    scf::Block& block_;
    const types::Scalar scalar_;
};

} // namespace

DivNode::DivNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 df::DataFlowGraph& parent, const std::vector<symbolic::Expression>& shape)
    : ElementWiseBinaryNode(element_id, debug_info, vertex, parent, LibraryNodeType_Div, shape) {}

std::unique_ptr<df::DataFlowNode> DivNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                 df::DataFlowGraph& parent) const {
    return std::make_unique<DivNode>(element_id, debug_info(), vertex, parent, shape());
}

bool DivNode::expand_operation(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                               scf::Sequence& body, const std::string& a_name,
                               const std::string& b_name, const std::string& c_name,
                               const types::IType& a_type, const types::IType& b_type,
                               const types::IType& c_type, const symbolic::Subset& subset) {
    const types::PrimitiveType type = c_type.primitive_type();
    if (!types::is_integer_kind(type)) {
        add_element_block(builder, body, a_name, b_name, c_name, a_type, b_type, c_type, subset,
                          [&](scf::Block& block) -> df::CodeNode& {
                              return builder.add_tasklet(block, df::fp_div, "_out",
                                                         {"_in1", "_in2"});
                          });
        return true;
    }

    // C's quotient traps for a zero divisor and for the lowest value over -1. Those divide by
    // 1 instead: the quotient is then masked to 0 for a zero divisor, and is the lowest value
    // itself, which two's complement gives for the lowest over -1.
    scf::Block& block = builder.add_block(body);
    DivisionSteps steps(builder, block, type);
    df::AccessNode& a_node = expansion::add_operand(builder, block, a_name, a_type);
    const bool same_container = b_name == a_name && builder.subject().exists(a_name);
    df::AccessNode& b_node =
        same_container ? a_node : expansion::add_operand(builder, block, b_name, b_type);
    const Value a{&a_node, expansion::operand_subset(a_type, subset), &a_type};
    const Value b{&b_node, expansion::operand_subset(b_type, subset), &b_type};
    const Value zero = steps.apply(df::int_eq, b, steps.constant("0"));
    Value divisor = steps.apply(df::int_or, b, zero);
    const bool is_signed = types::is_signed_kind(type);
    if (is_signed) {
        // -1 + 2 = 1 for the lowest over -1; no step overflows.
        const Value minus_one = steps.apply(df::int_eq, b, steps.constant("-1"));
        const Value lowest = steps.apply(df::int_eq, a, steps.lowest());
        const Value wraps = steps.apply(df::int_and, lowest, minus_one);
        divisor = steps.apply(df::int_add, steps.apply(df::int_add, divisor, wraps), wraps);
    }
    const Value quotient =
        steps.apply(is_signed ? df::int_sdiv : df::int_udiv, a, divisor);
    // All bits where the divisor is not 0, none where it is.
    const Value mask = steps.apply(df::int_sub, zero, steps.constant("1"));
    steps.apply(df::int_and, quotient, mask,
                {&builder.add_access(block, c_name), expansion::operand_subset(c_type, subset),
                 &c_type});
    return true;
}

} // namespace velk::math::tensor
