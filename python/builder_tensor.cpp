/*
 * Adds whole tensor operations, each in a block of its own at the current sequence with one
 * library node inside. The methods share one course: parse the shape texts, add the node, run
 * check_operands, then wire the containers. Elementwise and reduce operations pick their node
 * class by name from constant maps of function pointers, filled from two templates. Elementwise,
 * transpose and cast inputs go through TensorInputs and may be literals; reduce and broadcast
 * inputs are treated as containers. The block exists before the shapes are parsed, so a call that
 * throws relies on the transaction around it to remove the block.
 */
#include <map>
#include <stdexcept>

#include "library_nodes/math/tensor/abs_node.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/broadcast_node.h"
#include "library_nodes/math/tensor/cast_node.h"
#include "library_nodes/math/tensor/div_node.h"
#include "library_nodes/math/tensor/exp_node.h"
#include "library_nodes/math/tensor/max_node.h"
#include "library_nodes/math/tensor/maximum_node.h"
#include "library_nodes/math/tensor/mean_node.h"
#include "library_nodes/math/tensor/min_node.h"
#include "library_nodes/math/tensor/minimum_node.h"
#include "library_nodes/math/tensor/mul_node.h"
#include "library_nodes/math/tensor/pow_node.h"
#include "library_nodes/math/tensor/softmax_node.h"
#include "library_nodes/math/tensor/sqrt_node.h"
#include "library_nodes/math/tensor/std_node.h"
#include "library_nodes/math/tensor/sub_node.h"
#include "library_nodes/math/tensor/sum_node.h"
#include "library_nodes/math/tensor/tanh_node.h"
#include "library_nodes/math/tensor/transpose_node.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;
namespace tensor = math::tensor;

namespace {

using Shape = std::vector<symbolic::Expression>;

// Dimensions keep the order of the texts, and an empty list gives an empty shape.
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

    // The function decides what the text means: a name it knows is a container, and other text
    // goes to the constant node unparsed.
    void connect(const std::string& name, const std::string& connector) {
        const Function& function = builder_.subject();
        if (function.exists(name)) {
            // For an add whose A and B are both x, the first call makes the access node and the
            // second finds it, so two memlets leave one node. The map knows only reads made
            // through this object: when x is also the result, the node written by connect_result
            // stays separate.
            auto it = reads_.find(name);
            if (it == reads_.end()) {
                // The map keeps the node's address, so the node must stay in place while more
                // nodes and memlets are added.
                it = reads_.emplace(name, &builder_.add_access(block_, name, debug_info_)).first;
            }
            builder_.add_computational_memlet(block_, *it->second, node_, connector, {},
                                              function.type(name), debug_info_);
            return;
        }
        // A literal has no declared type, so it borrows the result's: 2 added into a tensor of
        // doubles becomes a double constant. Its memlet carries this scalar type too, not the
        // tensor type. The result must therefore be a container of the function.
        const types::Scalar type(function.type(result_).primitive_type());
        auto& constant = builder_.add_constant(block_, name, type, debug_info_);
        builder_.add_computational_memlet(block_, constant, node_, connector, {}, type,
                                          debug_info_);
    }

private:
    // These are references, so the object must not outlive the call that made it. The result name
    // must be a string that lives on in the caller, since a temporary would be gone before connect
    // reads it.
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
    // The connector is a parameter because the nodes name their output differently: the binary
    // ones write "C", while the unary, transpose and cast nodes write "Y".
    auto& access = builder.add_access(block, result, debug_info);
    builder.add_computational_memlet(block, node, connector, access, {},
                                     builder.subject().type(result), debug_info);
}

// The containers input into "X" and "Y" into output, each access node made before the memlets.
void connect_input_and_output(builder::StructuredVELKBuilder& builder, scf::Block& block,
                              data_flow::LibraryNode& node, const std::string& input,
                              const std::string& output, const DebugInfo& debug_info) {
    // There is no lookup of earlier reads as in TensorInputs: the input and the output each get an
    // access node of their own, even when both name one container.
    auto& source = builder.add_access(block, input, debug_info);
    auto& destination = builder.add_access(block, output, debug_info);
    builder.add_computational_memlet(block, source, node, "X", {}, builder.subject().type(input),
                                     debug_info);
    builder.add_computational_memlet(block, node, "Y", destination, {},
                                     builder.subject().type(output), debug_info);
}

// The node kind of each op name.
using ShapedNodeAdder = data_flow::LibraryNode& (*)(builder::StructuredVELKBuilder&, scf::Block&,
                                                   const DebugInfo&, const Shape&);
using ReduceNodeAdder = data_flow::LibraryNode& (*)(builder::StructuredVELKBuilder&, scf::Block&,
                                                   const DebugInfo&, const Shape&,
                                                   const std::vector<std::int64_t>&, bool);

// Gives node classes with different constructors one function signature, returning the common
// base, so that their addresses fit in one map. It suits only classes that need nothing beyond the
// shape.
template <class Node>
data_flow::LibraryNode& add_shaped(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                   const DebugInfo& debug_info, const Shape& shape) {
    return builder.add_library_node<Node>(block, debug_info, shape);
}

// The same device for classes that also take axes and keepdims.
template <class Node>
data_flow::LibraryNode& add_reduce(builder::StructuredVELKBuilder& builder, scf::Block& block,
                                   const DebugInfo& debug_info, const Shape& shape,
                                   const std::vector<std::int64_t>& axes, bool keepdims) {
    return builder.add_library_node<Node>(block, debug_info, shape, axes, keepdims);
}

// The refusal text is a prefix to which the unknown name is added, so an op "mod" gives
// "Unsupported elementwise op: mod". It uses find because the map is const, and a missing name
// must end in an error, not in a null function pointer.
template <class Adder>
Adder adder_of(const std::map<std::string, Adder>& adders, const std::string& op_type,
               const std::string& refusal) {
    const auto found = adders.find(op_type);
    if (found == adders.end()) throw std::runtime_error(refusal + op_type);
    return found->second;
}

// Here "min" and "max" compare two tensors element by element and so map to MinimumNode and
// MaximumNode. The same names in reduce_nodes stand for MinNode and MaxNode, which work along
// axes.
const std::map<std::string, ShapedNodeAdder> elementwise_binary_nodes = {
    {"add", &add_shaped<tensor::AddNode>},     {"sub", &add_shaped<tensor::SubNode>},
    {"mul", &add_shaped<tensor::MulNode>},     {"div", &add_shaped<tensor::DivNode>},
    {"pow", &add_shaped<tensor::PowNode>},     {"min", &add_shaped<tensor::MinimumNode>},
    {"max", &add_shaped<tensor::MaximumNode>}};

// Cast and transpose also have a single input, but each needs an extra argument that add_shaped
// cannot pass, so they have methods of their own.
const std::map<std::string, ShapedNodeAdder> elementwise_unary_nodes = {
    {"abs", &add_shaped<tensor::AbsNode>},
    {"sqrt", &add_shaped<tensor::SqrtNode>},
    {"tanh", &add_shaped<tensor::TanhNode>},
    {"exp", &add_shaped<tensor::ExpNode>}};

// Membership follows the constructor arguments: softmax is listed because it is built from a
// shape, axes and keepdims like the others.
const std::map<std::string, ReduceNodeAdder> reduce_nodes = {
    {"sum", &add_reduce<tensor::SumNode>},   {"max", &add_reduce<tensor::MaxNode>},
    {"min", &add_reduce<tensor::MinNode>},   {"mean", &add_reduce<tensor::MeanNode>},
    {"std", &add_reduce<tensor::StdNode>},   {"softmax", &add_reduce<tensor::SoftmaxNode>}};

} // namespace

void PyStructuredVELKBuilder::add_elementwise_op(const std::string& op_type, const std::string& A,
                                                 const std::string& B, const std::string& C,
                                                 const std::vector<std::string>& shape,
                                                 const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(shape, b.subject());
    // An unknown name throws here, when the block is already in the sequence but still empty.
    const auto add_node =
        adder_of(elementwise_binary_nodes, op_type, "Unsupported elementwise op: ");
    data_flow::LibraryNode& node = add_node(b, block, debug_info, extents);
    node.check_operands(b.subject());
    connect_result(b, block, node, "C", C, debug_info);
    // One object serves both inputs, which is what lets A and B share an access node when they
    // name the same container.
    TensorInputs inputs(b, block, node, C, debug_info);
    inputs.connect(A, "A");
    inputs.connect(B, "B");
}

void PyStructuredVELKBuilder::add_elementwise_unary_op(const std::string& op_type,
                                                       const std::string& A, const std::string& C,
                                                       const std::vector<std::string>& shape,
                                                       const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(shape, b.subject());
    const auto add_node =
        adder_of(elementwise_unary_nodes, op_type, "Unsupported elementwise unary op: ");
    data_flow::LibraryNode& node = add_node(b, block, debug_info, extents);
    node.check_operands(b.subject());
    connect_result(b, block, node, "Y", C, debug_info);
    // With a single input there is no read to share, so a temporary is enough; it lives until
    // connect has returned.
    TensorInputs(b, block, node, C, debug_info).connect(A, "X");
}

// Only the input's shape is passed, and the output's extents are not given to the node. The axes
// go through as they come, without sorting or range checks here, so rules about them belong to the
// node.
void PyStructuredVELKBuilder::add_reduce_op(const std::string& op_type, const std::string& input,
                                            const std::string& output,
                                            const std::vector<std::string>& input_shape,
                                            const std::vector<std::int64_t>& axes, bool keepdims,
                                            const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(input_shape, b.subject());
    const auto add_node = adder_of(reduce_nodes, op_type, "Unsupported reduce operation: ");
    data_flow::LibraryNode& node = add_node(b, block, debug_info, extents, axes, keepdims);
    node.check_operands(b.subject());
    connect_input_and_output(b, block, node, input, output, debug_info);
}

void PyStructuredVELKBuilder::add_broadcast(const std::string& input, const std::string& output,
                                            const std::vector<std::string>& input_shape,
                                            const std::vector<std::string>& output_shape,
                                            const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape input_extents = read_shape(input_shape, b.subject());
    const Shape output_extents = read_shape(output_shape, b.subject());
    // Both shapes have the same type, so the compiler would not notice a swap: the input's comes
    // first, the output's second.
    auto& node = b.add_library_node<tensor::BroadcastNode>(block, debug_info, input_extents,
                                                           output_extents);
    node.check_operands(b.subject());
    connect_input_and_output(b, block, node, input, output, debug_info);
}

void PyStructuredVELKBuilder::add_transpose(const std::string& A, const std::string& C,
                                            const std::vector<std::string>& shape,
                                            const std::vector<std::int64_t>& perm,
                                            const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(shape, b.subject());
    // The permutation is a list of plain integers, so it is fixed when the node is built, while
    // the extents may stay symbolic.
    auto& node = b.add_library_node<tensor::TransposeNode>(block, debug_info, extents, perm);
    node.check_operands(b.subject());
    connect_result(b, block, node, "Y", C, debug_info);
    TensorInputs(b, block, node, C, debug_info).connect(A, "X");
}

void PyStructuredVELKBuilder::add_cast_op(const std::string& A, const std::string& C,
                                          const std::vector<std::string>& shape,
                                          types::PrimitiveType target_type,
                                          const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    scf::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Shape extents = read_shape(shape, b.subject());
    // The target type goes to the node alone; the memlets still take their types from the
    // containers. A literal A becomes a constant of C's element type, not of a type of its own.
    auto& node = b.add_library_node<tensor::CastNode>(block, debug_info, extents, target_type);
    node.check_operands(b.subject());
    connect_result(b, block, node, "Y", C, debug_info);
    TensorInputs(b, block, node, C, debug_info).connect(A, "X");
}

} // namespace velk::python
