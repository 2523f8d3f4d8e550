/*
 * Supplies the tensor tests with a ready function, helpers that add and wire nodes, and a check
 * that compares two layouts of one computation. A test creates a TensorFunction, adds nodes by
 * container name, and then calls expand or works on single nodes. The builder owns the function,
 * and the helpers return references to nodes inside it, so the fixture has to outlive them.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/map.h"
#include "library_nodes/math/tensor/element_wise_binary_node.h"
#include "library_nodes/math/tensor/element_wise_unary_node.h"
#include "passes/pipeline.h"
#include "serializer/json_serializer.h"
#include "support/differential_test.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::math::tensor::test {

namespace df = data_flow;
namespace scf = structured_control_flow;
using types::PrimitiveType;
using Shape = std::vector<symbolic::Expression>;

inline symbolic::Expression sym(const std::string& name) { return symbolic::symbol(name); }

// The pointee is a plain scalar and not an array, so the container type says nothing about a
// buffer's shape. The shape is given to each node instead.
inline types::Pointer pointer_to(PrimitiveType kind) {
    const types::Scalar element(kind);
    return types::Pointer(static_cast<const types::IType&>(element));
}

// A function whose arguments are buffers a, b, c, d, e, y, z of `kind`, a scalar s of `kind` and
// the extents N, M, K (Int64). Tensor nodes are added in blocks of their own, wired as the
// Python builder wires them.
struct TensorFunction {
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    // Refers into the builder and so has to be declared after it, because members are initialized
    // in the order of their declaration.
    StructuredVELK& f = b.subject();
    PrimitiveType kind;

    explicit TensorFunction(PrimitiveType kind = PrimitiveType::Double) : kind(kind) {
        for (const char* name : {"a", "b", "c", "d", "e", "y", "z"}) {
            b.add_container(name, pointer_to(kind), true);
        }
        b.add_container("s", types::Scalar(kind), true);
        for (const char* name : {"N", "M", "K"}) {
            b.add_container(name, types::Scalar(PrimitiveType::Int64), true);
        }
    }

    // A container through one access node per name; anything else a literal of `kind`.
    df::AccessNode& input(scf::Block& block, const std::string& name,
                          std::map<std::string, df::AccessNode*>& reads) {
        // A name that is not a container becomes a literal, so a misspelled buffer ends up as a
        // constant. Literals are not recorded in reads: the same one used twice gives two nodes.
        if (!f.exists(name)) return b.add_constant(block, name, types::Scalar(kind));
        // Operands "a" and "a" share one access node with two edges, since the second lookup finds
        // the entry made by the first.
        auto [it, fresh] = reads.try_emplace(name, nullptr);
        if (fresh) it->second = &b.add_access(block, name);
        return *it->second;
    }
    const types::IType& type_of(const df::AccessNode& node) const {
        // A constant carries its own type. Its data is not the name of a container, so the
        // function could not look it up.
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&node)) {
            return constant->type();
        }
        return f.type(node.data());
    }

    // The new block goes to the end of parent, or of the root if parent is null, so the order of
    // calls is the order of execution.
    template <class T>
    T& binary(const std::string& a, const std::string& b_name, const std::string& c,
              const Shape& shape, scf::Sequence* parent = nullptr) {
        scf::Block& block = b.add_block(parent ? *parent : f.root());
        return binary_in<T>(block, a, b_name, c, shape);
    }
    // The map of reads lives for one call, so access nodes are shared between the operands of one
    // node but not between nodes in the same block. The output gets an access node of its own even
    // if c is also an operand, which keeps the graph free of a cycle. Unlike the operands, c has
    // to be an existing container.
    template <class T>
    T& binary_in(scf::Block& block, const std::string& a, const std::string& b_name,
                 const std::string& c, const Shape& shape) {
        auto& node = static_cast<T&>(b.add_library_node<T>(block, DebugInfo(), shape));
        std::map<std::string, df::AccessNode*> reads;
        df::AccessNode& in_a = input(block, a, reads);
        df::AccessNode& in_b = input(block, b_name, reads);
        b.add_computational_memlet(block, in_a, node, "A", {}, type_of(in_a));
        b.add_computational_memlet(block, in_b, node, "B", {}, type_of(in_b));
        b.add_computational_memlet(block, node, "C", b.add_access(block, c), {}, f.type(c));
        return node;
    }

    template <class T>
    T& unary(const std::string& x, const std::string& y, const Shape& shape) {
        scf::Block& block = b.add_block(f.root());
        return unary_in<T>(block, x, y, shape);
    }
    // As with binary_in, x may be a literal while y has to be a container.
    template <class T>
    T& unary_in(scf::Block& block, const std::string& x, const std::string& y,
                const Shape& shape) {
        auto& node = static_cast<T&>(b.add_library_node<T>(block, DebugInfo(), shape));
        std::map<std::string, df::AccessNode*> reads;
        df::AccessNode& in = input(block, x, reads);
        b.add_computational_memlet(block, in, node, "X", {}, type_of(in));
        b.add_computational_memlet(block, node, "Y", b.add_access(block, y), {}, f.type(y));
        return node;
    }

    // Both x and y have to be containers; a literal input is not supported here. The axes are
    // passed on unchecked, which lets tests build nodes that validate should refuse. The library
    // node is added first, so if adding it throws, the block has gained no access nodes.
    template <class T>
    T& reduce_in(scf::Block& block, const std::string& x, const std::string& y, const Shape& shape,
                 const std::vector<std::int64_t>& axes, bool keepdims) {
        auto& node =
            static_cast<T&>(b.add_library_node<T>(block, DebugInfo(), shape, axes, keepdims));
        b.add_computational_memlet(block, b.add_access(block, x), node, "X", {}, f.type(x));
        b.add_computational_memlet(block, node, "Y", b.add_access(block, y), {}, f.type(y));
        return node;
    }

    // The expansion pipeline, as _compile runs it.
    bool expand() {
        // A new manager for each call, so no analysis made before the nodes were added is used
        // again.
        analysis::AnalysisManager manager(f);
        return passes::Pipeline::expansion().run(b, manager);
    }
};

// Counts access nodes and constants as well as library nodes: a wired reduction makes 3.
inline std::size_t node_count(const scf::Block& block) {
    const auto nodes = block.dataflow().nodes();
    return static_cast<std::size_t>(std::distance(nodes.begin(), nodes.end()));
}

// The one block that the innermost map (or, for rank 0, the sequence) of an expanded nest
// holds.
inline scf::Block& element_block(scf::Sequence& sequence) {
    // Follows the first child of each level and ignores later ones, so it suits a nest whose maps
    // come first. Each sequence on the way must not be empty, and the cast throws if the innermost
    // child is not a block.
    scf::Sequence* current = &sequence;
    while (auto* map = dynamic_cast<scf::Map*>(&current->at(0).first)) current = &map->root();
    return dynamic_cast<scf::Block&>(current->at(0).first);
}

// The same computation as separate blocks and as one block holding every node, which is what
// simplify() makes of them: expanded, both give the same results.
inline void expect_one_block_computes_like_separate_ones(
    const std::function<void(TensorFunction&, scf::Block*)>& build,
    const std::vector<test_support::Argument>& arguments = {}) {
    // Has to come before compare_results, which needs the dispatchers to generate code for both
    // functions.
    codegen::register_default_dispatchers();
    TensorFunction separate;
    // The callback runs twice: with null it makes a block per node, with a block it puts all nodes
    // there.
    build(separate, nullptr);
    TensorFunction fused;
    scf::Block& block = fused.b.add_block(fused.f.root());
    build(fused, &block);
    // Fails if the callback ignored the given block and added its own, in which case both
    // functions would have the same layout and the comparison would show nothing.
    ASSERT_EQ(fused.f.root().size(), 1u);
    ASSERT_TRUE(separate.expand());
    ASSERT_TRUE(fused.expand());
    fused.f.validate();
    // No tensor node is left behind.
    serializer::JSONSerializer writer;
    EXPECT_EQ(writer.serialize(fused.f, nullptr, nullptr).dump().find("ml::"), std::string::npos);
    // The separate form is the reference. An empty text means no difference was found.
    EXPECT_EQ(test_support::compare_results(separate.f, fused.f, arguments), "");
}

} // namespace velk::math::tensor::test
