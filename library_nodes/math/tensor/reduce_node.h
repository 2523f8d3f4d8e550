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
// outside [-rank, rank). The expansion sets every output element to the kind's identity, then
// folds the input into it in a nest whose kept dimensions are sequential maps and whose
// reduced dimensions are for loops inside them.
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
    // How many elements of X fold into one element of Y.
    symbolic::Expression reduced_count() const;

    // TensorNode's rules, then the axes.
    void validate(const Function& function) const override;
    void replace(symbolic::Expression old, symbolic::Expression new_) override;
    symbolic::SymbolSet symbols() const override;

    // Declines (false, nothing changed) unless the node has one input and one output memlet
    // and its block can be reduced to the node and its access nodes (expansion::isolate_node);
    // throws the axis error before changing anything.
    bool expand(builder::StructuredVELKBuilder& builder,
                analysis::AnalysisManager& analysis_manager) override;

    // Appends to body one block that folds the input element in_subset into the output
    // element out_subset: output = op(input, output).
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

protected:
    ReduceNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               data_flow::DataFlowGraph& parent, const data_flow::LibraryNodeCode& code,
               const std::vector<symbolic::Expression>& shape,
               const std::vector<std::int64_t>& axes, bool keepdims);

    using ReductionBody = std::function<void(structured_control_flow::Sequence& body,
                                             const symbolic::Subset& input_subset,
                                             const symbolic::Subset& output_subset)>;

    // Appends to sequence the nest that sets every element of output to `identity` and the nest
    // that visits every input element, in whose innermost body `body` adds the fold.
    void add_reduction_nests(builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Sequence& sequence,
                             const std::string& output_name, const types::IType& input_type,
                             const types::IType& output_type, const std::string& identity,
                             const ReductionBody& body) const;

    // Appends to body the block output[output_subset] = op(input[input_subset], output[...]),
    // op being the code node `operation` adds to the block with connectors _in1, _in2, _out.
    void add_fold_block(builder::StructuredVELKBuilder& builder,
                        structured_control_flow::Sequence& body, const std::string& input_name,
                        const std::string& output_name, const types::IType& input_type,
                        const types::IType& output_type, const symbolic::Subset& input_subset,
                        const symbolic::Subset& output_subset,
                        const std::function<data_flow::CodeNode&(
                            structured_control_flow::Block&)>& operation) const;

    // Appends to sequence the division of every element of output by reduced_count(), held by
    // a fresh Int64 container that the transition before the division sets.
    void add_division_by_count(builder::StructuredVELKBuilder& builder,
                               structured_control_flow::Sequence& sequence,
                               const std::string& output_name,
                               const types::IType& output_type) const;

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
