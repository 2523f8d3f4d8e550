/*
 * Builds, inside one new block, the data flow that computes a single element of y from the
 * matching element of x. Each operation takes earlier Values as operands and returns a new Value,
 * so a caller composes a formula by feeding results forward. Intermediate results go to fresh
 * scalars, and a step with Target::Output writes the element of y.
 */
#include "library_nodes/math/tensor/element_chain.h"

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/constant_node.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "library_nodes/math/tensor/element_wise_expansion.h"
#include "types/scalar.h"

namespace velk::math::tensor {

namespace df = data_flow;
namespace scf = structured_control_flow;

// Intermediates and literals take the element type of y, even where x has another. The initializer
// of input_ uses block_, so block_ must stay declared before it in the class.
ElementChain::ElementChain(builder::StructuredVELKBuilder& builder, scf::Sequence& body,
                           const std::string& x_name, const std::string& y_name,
                           const types::IType& x_type, const types::IType& y_type,
                           const symbolic::Subset& element)
    : builder_(builder), block_(builder.add_block(body)), y_name_(y_name), y_type_(y_type.clone()),
      element_type_(std::make_shared<types::Scalar>(y_type.primitive_type())),
      element_(element), input_{&expansion::add_operand(builder, block_, x_name, x_type),
                                expansion::operand_subset(x_type, element), x_type.clone()} {}

ElementChain::Value ElementChain::literal(const std::string& text) {
    return {&builder_.add_constant(block_, text, *element_type_), {}, element_type_};
}

// Recreates in this block the source of the edge that enters node at the connector input, or a
// literal of fallback when no edge does. The node must still have its in-edges when this runs;
// otherwise the fallback is used silently.
ElementChain::Value ElementChain::extra_operand(const df::LibraryNode& node,
                                                const std::string& input,
                                                const std::string& fallback) {
    for (const df::Memlet& memlet : node.get_parent().in_edges(node)) {
        if (memlet.dst_conn() != input) continue;
        // A reference cast, so a source that is not an access node throws std::bad_cast.
        const auto& source = dynamic_cast<const df::AccessNode&>(memlet.src());
        df::AccessNode* operand = nullptr;
        // Constants are told apart first because their data() is the literal's text, not the name
        // of a container to access.
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&source)) {
            operand = &builder_.add_constant(block_, constant->data(), constant->type());
        } else {
            operand = &builder_.add_access(block_, source.data());
        }
        // The subset is built from no indices, not from element_, so the operand does not vary
        // with the element being computed.
        return {operand, expansion::operand_subset(memlet.base_type(), {}),
                memlet.base_type().clone()};
    }
    return literal(fallback);
}

ElementChain::Value ElementChain::tasklet(df::TaskletCode code, const std::vector<Value>& operands,
                                          Target target) {
    // A lone operand uses "_in"; two use "_in1" and "_in2".
    std::vector<std::string> connectors;
    if (operands.size() == 1) {
        connectors.push_back("_in");
    } else {
        for (std::size_t i = 1; i <= operands.size(); ++i) {
            connectors.push_back("_in" + std::to_string(i));
        }
    }
    df::CodeNode& node = builder_.add_tasklet(block_, code, "_out", connectors);
    return step(node, connectors, operands, target);
}

ElementChain::Value ElementChain::cmath(cmath::CMathFunction function,
                                        const std::vector<Value>& operands, Target target) {
    // Numbering starts at "_in1" even for one operand, unlike in tasklet. The node is not handed
    // these names, so they must match its own connectors.
    std::vector<std::string> connectors;
    for (std::size_t i = 1; i <= operands.size(); ++i) {
        connectors.push_back("_in" + std::to_string(i));
    }
    df::CodeNode& node = builder_.add_library_node<cmath::CMathNode>(
        block_, block_.debug_info(), function, element_type_->primitive_type());
    return step(node, connectors, operands, target);
}

// Wires operand i to connectors[i], so both lists must run in the same order. Reusing the access
// node held in a Value makes this step depend on the one that wrote it.
ElementChain::Value ElementChain::step(df::CodeNode& code,
                                       const std::vector<std::string>& connectors,
                                       const std::vector<Value>& operands, Target target) {
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const Value& operand = operands[i];
        builder_.add_memlet(block_, *operand.node, "void", code, connectors[i], operand.subset,
                            *operand.type);
    }
    Value result;
    if (target == Target::Output) {
        result = {&builder_.add_access(block_, y_name_),
                  expansion::operand_subset(*y_type_, element_), y_type_};
    } else {
        // A new name per step keeps intermediates from overwriting each other.
        const std::string name = builder_.find_new_name("_t");
        builder_.add_container(name, *element_type_);
        result = {&builder_.add_access(block_, name), {}, element_type_};
    }
    builder_.add_memlet(block_, code, "_out", *result.node, "void", result.subset, *result.type);
    return result;
}

} // namespace velk::math::tensor
