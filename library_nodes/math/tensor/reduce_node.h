#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ir/data_flow/memlet.h"
#include "ir/structured_control_flow/block.h"
#include "library_nodes/math/tensor/tensor_node.h"
#include "symbolic/symbolic.h"
#include "types/type.h"

namespace velk::structured_control_flow {
class Sequence;
} // namespace velk::structured_control_flow

namespace velk::math::tensor {

// Y = the fold of X over `axes` of a flat tensor of `shape`, each reduced dimension kept with
// extent 1 when `keepdims` is set. Axes are stored as given; wherever they are used a negative
// axis counts from the end (a + rank) and a repeated one once, and validation refuses an axis
// outside [-rank, rank). The expansion is one nest whose kept dimensions are sequential maps;
// in their body a scalar starts at the kind's identity, the reduced dimensions are for loops
// that fold the input into it, and the output element is written once from it.
class ReduceNode : public TensorNode {
public:
    const std::vector<symbolic::Expression>& shape() const { return shape_; }
    const std::vector<std::int64_t>& axes() const { return axes_; }
    bool keepdims() const { return keepdims_; }

    // The reduced dimensions, ascending, each once; InvalidVELKException "ReduceNode: Axis <a>
    // is out of range for rank <r>" for an axis outside [-rank, rank).
    std::vector<std::size_t> reduced_dimensions() const;
    // The extents of Y: the kept dimensions, and 1 for each reduced one when keepdims is set.
    std::vector<symbolic::Expression> output_shape() const;
    // How many elements of X fold into one element of Y: 0 where a reduced extent is below 1.
    symbolic::Expression reduced_count() const;

    // TensorNode's rules, then the axes.
    void validate(const Function& function) const override;
    // The shape through X, the output shape through Y.
    Accessed accessed(const std::string& connector) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    std::vector<symbolic::Expression> integer_parameters() const override;

    // Declines (false, nothing changed) unless the node has one input and one output memlet
    // and its block can be reduced to the node and its access nodes (expansion::isolate_node);
    // throws the axis error before changing anything.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

    // Appends to body one block that folds the input element input_subset into the element
    // output_subset of output_name: output = op(input, output). expand passes the nest's
    // scalar accumulator as the output.
    virtual bool expand_reduction(builder::StructuredVELKBuilder& builder,
                                  analysis::AnalysisManager& analysis_manager,
                                  structured_control_flow::Sequence& body,
                                  const std::string& input_name, const std::string& output_name,
                                  const types::IType& input_type, const types::IType& output_type,
                                  const symbolic::Subset& input_subset,
                                  const symbolic::Subset& output_subset) = 0;
    // The start value of every output element: a literal, or "-INFINITY" / "INFINITY", which
    // for an integer element type mean the type's lowest and highest values.
    virtual std::string identity() const = 0;
    // The type each output element is folded in before it is stored: the element type unless
    // the kind needs more digits.
    virtual types::PrimitiveType accumulator_type(types::PrimitiveType element) const {
        return element;
    }

protected:
    ReduceNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
               const std::vector<symbolic::Expression>& shape,
               const std::vector<std::int64_t>& axes, bool keepdims);

    // Adds to body what folds the input element input_subset into the scalar container
    // `accumulator`; output_subset is the output element the fold is for.
    using Fold = std::function<void(structured_control_flow::Sequence& body,
                                    const symbolic::Subset& input_subset,
                                    const symbolic::Subset& output_subset,
                                    const std::string& accumulator)>;
    // Adds to block what writes the output element output_subset from `accumulator`, an access
    // node of the scalar that holds the fold.
    using Store = std::function<void(structured_control_flow::Block& block,
                                     data_flow::AccessNode& accumulator,
                                     const symbolic::Subset& output_subset)>;

    // Appends to sequence the nest over the input: the kept dimensions as maps, in whose body
    // a fresh scalar of type `accumulator` starts at `identity`, the reduced dimensions as
    // loops around `fold`, and `store` writes the output element once. Input and output
    // subsets address buffers of input_type and output_type (a scalar is whole).
    void add_reduction_nest(builder::StructuredVELKBuilder& builder,
                            structured_control_flow::Sequence& sequence,
                            const types::IType& input_type, const types::IType& output_type,
                            types::PrimitiveType accumulator, const std::string& identity,
                            const Fold& fold, const Store& store) const;

    // Double for Float, Half and BFloat: each addition into an accumulator of their own width
    // rounds, and over 10^7 elements the sum drifts by percents (Float) or stops growing
    // (Half); a Double sum rounds once, when stored. Every other type sums in itself.
    static types::PrimitiveType sum_type(types::PrimitiveType element);

    // Adds to block the assignment of `value` (a scalar) to the output element output_subset,
    // converting it to the output's element type.
    void add_store(builder::StructuredVELKBuilder& builder, structured_control_flow::Block& block,
                   data_flow::AccessNode& value, const std::string& output_name,
                   const types::IType& output_type, const symbolic::Subset& output_subset) const;

    // A fresh Int64 container holding reduced_count(), computed in 64 bits whatever the
    // extents' type, set by the transition of a new empty block appended to sequence.
    std::string add_count(builder::StructuredVELKBuilder& builder,
                          structured_control_flow::Sequence& sequence) const;

    // Adds to block value / count into a new access node of value, which it returns; count, an
    // Int64 container, is read as a value of value's scalar type.
    data_flow::AccessNode& add_division_by_count(builder::StructuredVELKBuilder& builder,
                                                 structured_control_flow::Block& block,
                                                 data_flow::AccessNode& value,
                                                 const std::string& count) const;

    // Appends to sequence the nest that writes the mean of the input over the axes to
    // output_name: the sum in sum_type of the output's element type, divided by count (an
    // add_count container) before it is rounded to the output's type.
    void add_mean_nest(builder::StructuredVELKBuilder& builder,
                       structured_control_flow::Sequence& sequence, const std::string& input_name,
                       const types::IType& input_type, const std::string& output_name,
                       const types::IType& output_type, const std::string& count) const;

    // Appends to body the block output[output_subset] = op(input[input_subset], output[...]),
    // op being the code node `operation` adds to the block with connectors _in1, _in2, _out.
    void add_fold_block(builder::StructuredVELKBuilder& builder,
                        structured_control_flow::Sequence& body, const std::string& input_name,
                        const std::string& output_name, const types::IType& input_type,
                        const types::IType& output_type, const symbolic::Subset& input_subset,
                        const symbolic::Subset& output_subset,
                        const std::function<data_flow::CodeNode&(
                            structured_control_flow::Block&)>& operation) const;

    // The node's input and output memlets and the block that holds them, once the block holds
    // nothing else; null when the node cannot be expanded.
    struct Operands {
        structured_control_flow::Block* block = nullptr;
        const data_flow::Memlet* input = nullptr;
        const data_flow::Memlet* output = nullptr;
        std::string input_name;
        std::string output_name;
    };
    Operands isolate(builder::StructuredVELKBuilder& builder);

private:
    std::vector<symbolic::Expression> shape_;
    std::vector<std::int64_t> axes_;
    bool keepdims_;
};

} // namespace velk::math::tensor
