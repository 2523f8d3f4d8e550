#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/code_node.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet_code.h"
#include "library_nodes/math/cmath/cmath_function.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::builder {
class StructuredVELKBuilder;
}
namespace velk::structured_control_flow {
class Block;
class Sequence;
} // namespace velk::structured_control_flow

namespace velk::math::tensor {

// One element of an element-wise kind computed by a chain of steps in one new
// block of the loop body. Each step is a tasklet or C math call whose result
// lands in the output element or in a fresh scalar temporary, and later steps
// read it through the access node written, so the graph orders the steps. Every
// read of X must come before the first write into Y: X and Y may be one
// container.
class ElementChain {
public:
    // A value a step reads: through node, at subset, as type.
    struct Value {
        data_flow::AccessNode* node;
        symbolic::Subset subset;
        std::shared_ptr<types::IType> type;
    };
    enum class Target { Temporary, Output };

    ElementChain(builder::StructuredVELKBuilder& builder, structured_control_flow::Sequence& body,
                 const std::string& x_name, const std::string& y_name, const types::IType& x_type,
                 const types::IType& y_type, const symbolic::Subset& element);

    // X (a container, or a literal as a constant).
    Value input() const { return input_; }
    // A constant of the element type.
    Value literal(const std::string& text);
    // A copy of what node's extra input (such as "alpha") has wired, read as a
    // scalar or the first element of a buffer; the literal fallback when nothing
    // is wired.
    Value extra_operand(const data_flow::LibraryNode& node, const std::string& input,
                        const std::string& fallback);

    Value tasklet(data_flow::TaskletCode code, const std::vector<Value>& operands, Target target);
    Value cmath(cmath::CMathFunction function, const std::vector<Value>& operands, Target target);

private:
    Value step(data_flow::CodeNode& code, const std::vector<std::string>& connectors,
               const std::vector<Value>& operands, Target target);

    builder::StructuredVELKBuilder& builder_;
    structured_control_flow::Block& block_;
    std::string y_name_;
    std::shared_ptr<types::IType> y_type_;
    std::shared_ptr<types::IType> element_type_;
    symbolic::Subset element_;
    Value input_;
};

} // namespace velk::math::tensor
