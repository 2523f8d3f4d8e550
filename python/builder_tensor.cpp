#include <map>
#include <stdexcept>

#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/maximum_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/min_node.h"
#include "library_nodes/math/tensor/minimum_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/pow_node.h"
#include "library_nodes/math/tensor/sqrt_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/tanh_node.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;
namespace tensor = math::tensor;

namespace {

using Shape = std::vector<symbolic::Expression>;

Shape read_shape(const std::vector<std::string>& texts, const Function& function) {
    Shape shape;
    for (const std::string& text : texts) shape.push_back(parse_expression(text, function));
    return shape;
}

// Joins the inputs of one tensor node: a container through its access node (one per
// container, as a code node must read a container through one), anything else as a literal
// of the result's element type.
class TensorInputs {
public:
    TensorInputs(builder::StructuredVELKBuilder& builder, scf::Block& block,
                 data_flow::LibraryNode& node, const std::string& result,
                 const DebugInfo& debug_info)
        : builder_(builder), block_(block), node_(node), result_(result),
          debug_info_(debug_info) {}

    void connect(const std::string& name, const std::string& connector) {
        const Function& function = builder_.subject();
        if (function.exists(name)) {
            auto it = reads_.find(name);
            if (it == reads_.end()) {
                it = reads_.emplace(name, &builder_.add_access(block_, name, debug_info_)).first;
            }
            builder_.add_computational_memlet(block_, *it->second, node_, connector, {},
                                              function.type(name), debug_info_);
            return;
        }
        const types::Scalar type(function.type(result_).primitive_type());
        auto& constant = builder_.add_constant(block_, name, type, debug_info_);
        builder_.add_computational_memlet(block_, constant, node_, connector, {}, type,
                                          debug_info_);
    }

private:
    builder::StructuredVELKBuilder& builder_;
    scf::Block& block_;
    data_flow::LibraryNode& node_;
    const std::string& result_;
    const DebugInfo& debug_info_;
    std::map<std::string, data_flow::AccessNode*> reads_;
};

// The node's output connector written whole into the container `result`.
void connect_result(builder::StructuredVELKBuilder& builder, scf::Block& block,
                    data_flow::LibraryNode& node, const std::string& connector,
                    const std::string& result, const DebugInfo& debug_info) {
    auto& access = builder.add_access(block, result, debug_info);
    builder.add_computational_memlet(block, node, connector, access, {},
                                     builder.subject().type(result), debug_info);
}

} // namespace

void PyStructuredVELKBuilder::add_elementwise_op(const std::string& op_type, const std::string& A,
                                                 const std::string& B, const std::string& C,
                                                 const std::vector<std::string>& shape,
                                                 const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = builder();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(shape, b.subject());
    data_flow::LibraryNode* node = nullptr;
    if (op_type == "add") {
        node = &b.add_library_node<tensor::AddNode>(block, debug_info, extents);
    } else if (op_type == "sub") {
        node = &b.add_library_node<tensor::SubNode>(block, debug_info, extents);
    } else if (op_type == "mul") {
        node = &b.add_library_node<tensor::MulNode>(block, debug_info, extents);
    } else if (op_type == "div") {
        node = &b.add_library_node<tensor::DivNode>(block, debug_info, extents);
    } else if (op_type == "pow") {
        node = &b.add_library_node<tensor::PowNode>(block, debug_info, extents);
    } else if (op_type == "min") {
        node = &b.add_library_node<tensor::MinimumNode>(block, debug_info, extents);
    } else if (op_type == "max") {
        node = &b.add_library_node<tensor::MaximumNode>(block, debug_info, extents);
    } else {
        throw std::runtime_error("Unsupported elementwise op: " + op_type);
    }
    connect_result(b, block, *node, "C", C, debug_info);
    TensorInputs inputs(b, block, *node, C, debug_info);
    inputs.connect(A, "A");
    inputs.connect(B, "B");
}

void PyStructuredVELKBuilder::add_elementwise_unary_op(const std::string& op_type,
                                                       const std::string& A, const std::string& C,
                                                       const std::vector<std::string>& shape,
                                                       const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = builder();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(shape, b.subject());
    data_flow::LibraryNode* node = nullptr;
    if (op_type == "abs") {
        node = &b.add_library_node<tensor::AbsNode>(block, debug_info, extents);
    } else if (op_type == "sqrt") {
        node = &b.add_library_node<tensor::SqrtNode>(block, debug_info, extents);
    } else if (op_type == "tanh") {
        node = &b.add_library_node<tensor::TanhNode>(block, debug_info, extents);
    } else if (op_type == "exp") {
        node = &b.add_library_node<tensor::ExpNode>(block, debug_info, extents);
    } else {
        throw std::runtime_error("Unsupported elementwise unary op: " + op_type);
    }
    connect_result(b, block, *node, "Y", C, debug_info);
    TensorInputs(b, block, *node, C, debug_info).connect(A, "X");
}

void PyStructuredVELKBuilder::add_reduce_op(const std::string& op_type, const std::string& input,
                                            const std::string& output,
                                            const std::vector<std::string>& input_shape,
                                            const std::vector<std::int64_t>& axes, bool keepdims,
                                            const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = builder();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(input_shape, b.subject());
    data_flow::LibraryNode* node = nullptr;
    if (op_type == "sum") {
        node = &b.add_library_node<tensor::SumNode>(block, debug_info, extents, axes, keepdims);
    } else if (op_type == "max") {
        node = &b.add_library_node<tensor::MaxNode>(block, debug_info, extents, axes, keepdims);
    } else if (op_type == "min") {
        node = &b.add_library_node<tensor::MinNode>(block, debug_info, extents, axes, keepdims);
    } else if (op_type == "mean") {
        node = &b.add_library_node<tensor::MeanNode>(block, debug_info, extents, axes, keepdims);
    } else if (op_type == "std") {
        node = &b.add_library_node<tensor::StdNode>(block, debug_info, extents, axes, keepdims);
    } else {
        throw std::runtime_error("Unsupported reduce operation: " + op_type);
    }
    auto& source = b.add_access(block, input, debug_info);
    auto& destination = b.add_access(block, output, debug_info);
    b.add_computational_memlet(block, source, *node, "X", {}, b.subject().type(input),
                               debug_info);
    b.add_computational_memlet(block, *node, "Y", destination, {}, b.subject().type(output),
                               debug_info);
}

} // namespace velk::python
