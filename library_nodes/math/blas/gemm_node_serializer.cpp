/*
 * Turns a matrix-product node into a JSON object and builds an equal node from such an object
 * inside a given block. Both directions use the same keys, so a key renamed or added in one has to
 * change in the other. Reading also needs "debug_info" and "implementation_type", which the
 * writing half does not set, so they must be put into the object elsewhere.
 */
#include "library_nodes/math/blas/gemm_node_serializer.h"

#include <cstdint>
#include <stdexcept>

#include "library_nodes/math/blas/gemm_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"

namespace velk::math::blas {

using serializer::JSONSerializer;
using serializer::reading::listed_at;
using serializer::reading::member;
using serializer::reading::string_at;

nlohmann::json GEMMNodeSerializer::serialize(const data_flow::LibraryNode& library_node) {
    // The cast is unchecked: the caller must pass a GEMMNode, as picking the serializer by node
    // code would ensure.
    const auto& node = static_cast<const GEMMNode&>(library_node);
    nlohmann::json object;
    object["code"] = node.code().value();
    // Enumerators are stored as their numbers, a layout of 101 as 101, so renumbering an enum
    // changes the meaning of JSON already written.
    object["precision"] = static_cast<std::int32_t>(node.precision());
    object["layout"] = static_cast<std::int32_t>(node.layout());
    object["trans_a"] = static_cast<std::int32_t>(node.trans_a());
    object["trans_b"] = static_cast<std::int32_t>(node.trans_b());
    object["m"] = JSONSerializer::expression(node.m());
    object["n"] = JSONSerializer::expression(node.n());
    object["k"] = JSONSerializer::expression(node.k());
    object["lda"] = JSONSerializer::expression(node.lda());
    object["ldb"] = JSONSerializer::expression(node.ldb());
    object["ldc"] = JSONSerializer::expression(node.ldc());
    return object;
}

data_flow::LibraryNode& GEMMNodeSerializer::deserialize(const nlohmann::json& object,
                                                        builder::StructuredVELKBuilder& builder,
                                                        structured_control_flow::Block& block) {
    // Tested before the other members are read, so a node of another kind fails with this message
    // and not over a member it lacks.
    if (string_at(object, "code") != LibraryNodeType_GEMM.value()) {
        throw std::runtime_error("Invalid library node code");
    }
    const DebugInfo debug_info = JSONSerializer().json_to_debug_info(member(object, "debug_info"));
    const auto precision = static_cast<BLAS_Precision>(listed_at(object, "precision", precisions));
    const auto layout = static_cast<BLAS_Layout>(listed_at(object, "layout", layouts));
    const auto trans_a = static_cast<BLAS_Transpose>(listed_at(object, "trans_a", transposes));
    const auto trans_b = static_cast<BLAS_Transpose>(listed_at(object, "trans_b", transposes));
    const auto expression = [&](const char* key) {
        return JSONSerializer::json_to_expression(member(object, key));
    };
    const symbolic::Expression m = expression("m");
    const symbolic::Expression n = expression("n");
    const symbolic::Expression k = expression("k");
    const symbolic::Expression lda = expression("lda");
    const symbolic::Expression ldb = expression("ldb");
    const symbolic::Expression ldc = expression("ldc");
    const data_flow::ImplementationType implementation_type(
        string_at(object, "implementation_type"));
    // The block is touched only here, after every member has been read, so an exception while
    // reading leaves it unchanged. The six expressions share one type, as do the two transposes: a
    // swapped pair would still compile.
    return builder.add_library_node<GEMMNode>(block, debug_info, implementation_type, precision,
                                              layout, trans_a, trans_b, m, n, k, lda, ldb, ldc);
}

} // namespace velk::math::blas
