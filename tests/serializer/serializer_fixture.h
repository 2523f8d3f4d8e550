/*
 * Supplies the serializer tests with a library-node kind, its serializer, short helpers for
 * writing and reading, and one function that uses a wide range of the representation. The node
 * kind carries a single expression, which its serializer stores as text and parses again on
 * reading. Its serializer has to be in the process-wide registry before such a node is written or
 * read; build_fixture sees to that itself, while tests that build their own function call
 * register_scale_node first. Tests edit the fixture's JSON by index, so its order of construction
 * is part of its interface.
 */
#pragma once

#include <memory>
#include <string>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/library_node.h"
#include "serializer/json_serializer.h"
#include "serializer/library_node_serializer.h"
#include "serializer/library_node_serializer_registry.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"

namespace velk::test_support {

using serializer::json;

// A library-node kind of the tests' own: one expression field, one input, one output.
class ScaleNode : public data_flow::LibraryNode {
public:
    static constexpr const char* code_text = "test::Scale";

    // The code can be overridden so that a test can build a node no serializer is registered for;
    // the connectors are the same either way.
    ScaleNode(std::uint64_t id, const DebugInfo& debug_info, graph::Vertex vertex,
              data_flow::DataFlowGraph& graph, symbolic::Expression factor,
              std::string code = code_text)
        : LibraryNode(id, debug_info, vertex, graph, data_flow::LibraryNodeCode(std::move(code)),
                      {"_out"}, {"_in"}, false, data_flow::ImplementationType_NONE),
          factor_(std::move(factor)) {}

    const symbolic::Expression& factor() const { return factor_; }

    symbolic::SymbolSet symbols() const override { return symbolic::atoms(factor_); }
    void replace(symbolic::Expression old, symbolic::Expression new_) override {
        factor_ = symbolic::subs(factor_, old, new_);
    }
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& graph) const override {
        // Passes the code on explicitly, since the constructor's default would turn a node with an
        // overridden code back into "test::Scale".
        return std::make_unique<ScaleNode>(id, debug_info(), vertex, graph, factor_, code().value());
    }

private:
    symbolic::Expression factor_;
};

class ScaleNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    json serialize(const data_flow::LibraryNode& node) override {
        // The cast is unchecked: a node that reaches this serializer must be a ScaleNode, so the
        // code may not be used for another class.
        const auto& scale = static_cast<const ScaleNode&>(node);
        return {{"code", node.code().value()},
                {"factor", serializer::JSONSerializer::expression(scale.factor())}};
    }
    data_flow::LibraryNode& deserialize(const json& object, builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override {
        if (object.at("code").get<std::string>() != ScaleNode::code_text) {
            throw std::runtime_error("Invalid library node code");
        }
        serializer::JSONSerializer reader;
        // serialize above writes no "debug_info", so the caller has to add it to the object before
        // it is read here; at() throws if it is absent.
        DebugInfo debug_info = reader.json_to_debug_info(object.at("debug_info"));
        auto factor = serializer::JSONSerializer::json_to_expression(object.at("factor"));
        return builder.add_library_node<ScaleNode>(block, debug_info, factor);
    }
};

inline void register_scale_node() {
    serializer::LibraryNodeSerializerRegistry::instance().register_library_node_serializer(
        ScaleNode::code_text, [] { return std::make_unique<ScaleNodeSerializer>(); });
}

inline json write(const StructuredVELK& function) {
    serializer::JSONSerializer serializer;
    return serializer.serialize(function, nullptr, nullptr);
}

// Takes the document by value, so the reader works on a copy and the caller's stays unchanged
// whatever the reader does. A test of that very property must call deserialize directly.
inline std::unique_ptr<StructuredVELK> read(json document) {
    serializer::JSONSerializer serializer;
    return serializer.deserialize(document);
}

inline symbolic::Symbol sym(const std::string& name) { return symbolic::symbol(name); }

// A function with every control-flow kind, every data-flow kind, every type kind and
// expressions of every form the JSON text has to carry.
inline std::unique_ptr<StructuredVELK> build_fixture() {
    namespace scf = structured_control_flow;
    using types::PrimitiveType;
    using types::Scalar;
    // Lets callers write and read the result without registering anything themselves; repeated
    // calls change nothing, as the first registration stays.
    register_scale_node();

    // Size nodes borrow their type: it must outlive every function holding the expression.
    static const types::Structure point_type("Point");
    const Scalar int64(PrimitiveType::Int64);
    const Scalar int32(PrimitiveType::Int32);
    const Scalar dbl(PrimitiveType::Double);
    const DebugInfo here("kernel.py", "kernel", 3, 1, 9, 12);

    builder::StructuredVELKBuilder builder("kernel", FunctionType_CPU, int32);
    auto& point = builder.add_structure("Point", false);
    point.add_member(dbl);
    point.add_member(int64);
    auto& pair = builder.add_structure("Pair", true);
    pair.add_member(types::Structure("Point"));
    pair.add_member(types::Pointer());

    const auto N = sym("N"), i = sym("i"), j = sym("j"), k = sym("k");
    builder.add_container("N", int64, true);
    builder.add_container("A", types::Pointer(dbl), true);
    builder.add_container("B", types::Array(dbl, N), true);
    builder.add_container("p", types::Structure("Point"), true);
    builder.add_external("ext", types::Pointer(dbl), LinkageType_Internal);
    types::Function callee(dbl, true);
    callee.add_param(int64);
    callee.add_param(types::Pointer(dbl));
    builder.add_external("callee", callee, LinkageType_External);
    builder.add_container("i", int64);
    builder.add_container("j", int64);
    builder.add_container("k", int64);
    builder.add_container("tmp", Scalar(types::StorageType(), 16, "0.0", PrimitiveType::Double));
    // The size is N times the size of Point, an expression that holds on to point_type, which is
    // why that type is static and not a local.
    types::StorageType heap("CPU_Heap",
                            symbolic::mul(N, symbolic::size_of_type(point_type)),
                            types::AllocationType_Managed, types::AllocationType_Unmanaged,
                            sym("N"));
    builder.add_container("buf", types::Pointer(heap, 64, "", dbl));
    builder.add_container("alias", codegen::Reference(dbl));
    builder.subject().add_metadata("source", "kernel.py");

    // The root gets six children in this order: block, for loop, while loop, map, nested sequence,
    // return. Tests address them as children 0 to 5 and drop transition 5, so add new ones at the
    // end and adjust those tests.
    auto& root = builder.subject().root();

    // A block with access, constant, tasklet and library nodes.
    scf::Block& first = builder.add_block(
        root, {{k, symbolic::add(N, symbolic::one())}, {j, symbolic::zext_i64(symbolic::div(N, symbolic::integer(2)))}},
        here);
    // Nodes and memlets of this block are edited by index as well: access A is node 0, the
    // constant 1, the tasklet 2, tmp 3, the library node 4 and B 5. Inserting one in between
    // shifts the edits of other tests to the wrong element.
    auto& a = builder.add_access(first, "A", here);
    auto& two = builder.add_constant(first, "2.0", dbl);
    auto& mul = builder.add_tasklet(first, data_flow::fp_mul, "_out", {"_in1", "_in2"}, here);
    auto& t = builder.add_access(first, "tmp");
    // The subset is max(0, i - 1): i = 5 reads element 4, and i = 0 reads element 0 instead of -1.
    builder.add_memlet(first, a, "void", mul, "_in1",
                       {symbolic::max(symbolic::zero(), symbolic::sub(i, symbolic::one()))},
                       types::Pointer(dbl));
    builder.add_memlet(first, two, "void", mul, "_in2", {}, dbl);
    builder.add_memlet(first, mul, "_out", t, "void", {}, dbl);
    auto& scale = builder.add_library_node<ScaleNode>(
        first, here, symbolic::div(symbolic::mul(N, symbolic::size_of_type(point_type)), symbolic::integer(3)));
    scale.implementation_type() = data_flow::ImplementationType_BLAS;
    auto& b = builder.add_access(first, "B");
    builder.add_memlet(first, t, "void", scale, "_in", {}, dbl);
    builder.add_memlet(first, scale, "_out", b, "void", {symbolic::min(i, N)},
                       types::Array(dbl, N));

    // for i in [0, N): if i < N/2: continue, else: break
    auto& loop = builder.add_for(root, i, symbolic::Lt(i, N), symbolic::zero(),
                                 symbolic::add(i, symbolic::one()), {}, here);
    auto& branch = builder.add_if_else(loop.root());
    // The bound is N times the rational 1/2, not a rounded quotient. With N = 7 it is 3.5, so i =
    // 3 takes this case and i = 4 the next one, unless k is 4 too.
    auto& lower = builder.add_case(
        branch, symbolic::Lt(i, symbolic::mul(N, symcore::rational(1, 2))));
    builder.add_continue(lower);
    auto& upper = builder.add_case(
        branch, symbolic::And(symbolic::Le(symbolic::mul(N, symcore::rational(1, 2)), i),
                              symbolic::Ne(i, k)));
    builder.add_break(upper, {{k, symbolic::abs(symbolic::sub(k, N))}});

    // while: a block taking a reference, then break
    auto& forever = builder.add_while(root);
    scf::Block& refer = builder.add_block(forever.root());
    // Both accesses are created as arguments of one call, and C++ leaves their order open. Don't
    // address the nodes of this block by index.
    builder.add_reference_memlet(refer, builder.add_access(refer, "A"), builder.add_access(refer, "buf"),
                                 {symbolic::zero()}, types::Pointer(dbl));
    builder.add_break(forever.root());

    // a parallel map over j
    scf::ScheduleType parallel("CPU_PARALLEL");
    parallel.properties()["num_threads"] = "4";
    auto& map = builder.add_map(root, j, symbolic::Lt(j, symbolic::max(N, k)), symbolic::zero(),
                                symbolic::add(j, symbolic::one()), parallel);
    scf::Block& body = builder.add_block(map.root());
    auto& jj = builder.add_access(body, "j");
    auto& kk = builder.add_access(body, "k");
    auto& add = builder.add_tasklet(body, data_flow::int_add, "_out", {"_in1", "_in2"});
    builder.add_memlet(body, jj, "void", add, "_in1", {}, int64);
    builder.add_memlet(body, kk, "void", add, "_in2", {}, int64);
    // A second access to k takes the result. Writing back to kk would close a cycle through the
    // tasklet.
    auto& kk_out = builder.add_access(body, "k");
    builder.add_memlet(body, add, "_out", kk_out, "void", {}, int64);

    // a nested sequence ending in a constant return, then a data return
    auto& nested = builder.add_sequence(root, {}, here);
    builder.add_constant_return(nested, "0", int32);
    builder.add_return(root, "tmp");

    // Hands the function to the caller; the references taken from the builder above belong to it
    // and not to this scope.
    return builder.move();
}

} // namespace velk::test_support
