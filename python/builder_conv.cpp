/*
 * Appends a tensor convolution to the function being built, as a new block at the current sequence
 * that holds one ConvNode with its access nodes. The size texts are parsed first, because the node
 * takes the finished expressions at construction. The node is then checked, and only after that
 * are both inputs and the result wired by memlets. The block is already in the function when a
 * later step throws, so undoing it is left to the transaction around the call.
 */
#include <stdexcept>
#include <utility>

#include "library_nodes/math/tensor/conv_node.h"
#include "python/expression_text.h"
#include "python/py_structured_velk_builder.h"

namespace velk::python {

namespace {

// Keeps the order of the texts; an empty list gives an empty list, with no default filled in.
std::vector<symbolic::Expression> read_list(const std::vector<std::string>& texts,
                                            const Function& function) {
    std::vector<symbolic::Expression> list;
    for (const std::string& text : texts) list.push_back(parse_expression(text, function));
    return list;
}

} // namespace

void PyStructuredVELKBuilder::add_conv(const std::string& X, const std::string& W,
                                       const std::string& Y, const std::vector<std::string>& shape,
                                       const std::vector<std::string>& kernel_shape,
                                       const std::vector<std::string>& strides,
                                       const std::vector<std::string>& pads,
                                       const std::vector<std::string>& dilations,
                                       const std::string& output_channels,
                                       const std::string& group, const DebugInfo& debug_info) {
    builder::StructuredVELKBuilder& b = edit();
    structured_control_flow::Block& block = b.add_block(current_sequence(), {}, debug_info);
    const Function& function = b.subject();
    const auto extents = read_list(shape, function);
    const auto kernel = read_list(kernel_shape, function);
    const auto stride_list = read_list(strides, function);
    const auto pad_list = read_list(pads, function);
    const auto dilation_list = read_list(dilations, function);
    const symbolic::Expression channels = parse_expression(output_channels, function);
    const symbolic::Expression groups = parse_expression(group, function);
    auto& node = b.add_library_node<math::tensor::ConvNode>(
        block, debug_info, extents, kernel, stride_list, pad_list, dilation_list, channels, groups);
    // Runs before the wiring, so a refused size ends the call before an access node is added.
    node.check_operands(function);
    // The bias is never wired here.
    for (const auto& [name, connector] : {std::pair{&X, "X"}, std::pair{&W, "W"}}) {
        // Literals are refused here, whereas TensorInputs turns a name the function does not know
        // into a constant.
        if (!function.exists(*name)) {
            throw std::runtime_error("ConvNode input must be a variable: " + *name);
        }
        auto& access = b.add_access(block, *name, debug_info);
        b.add_computational_memlet(block, access, node, connector, {}, function.type(*name),
                                   debug_info);
    }
    auto& result = b.add_access(block, Y, debug_info);
    b.add_computational_memlet(block, node, "Y", result, {}, function.type(Y), debug_info);
}

} // namespace velk::python
