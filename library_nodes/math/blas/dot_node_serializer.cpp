/*
 * Turns a dot node into a JSON object and rebuilds it from one, with sizes and increments as
 * symbolic expressions. Reading needs two members that writing does not put in, "debug_info" and
 * "implementation_type", so whoever stores the object has to add them.
 */
#include "library_nodes/math/blas/dot_node_serializer.h"

#include <stdexcept>

#include "library_nodes/math/blas/dot_node.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"

namespace velk::math::blas {

using serializer::JSONSerializer;
using serializer::reading::listed_at;
using serializer::reading::member;
using serializer::reading::string_at;

nlohmann::json DotNodeSerializer::serialize(const data_flow::LibraryNode& library_node) {
    // Unchecked cast: the caller must pass a DotNode, as any other node type is undefined
    // behaviour here.
    const auto& node = static_cast<const DotNode&>(library_node);
    nlohmann::json object;
    object["code"] = node.code().value();
    object["precision"] = static_cast<std::int32_t>(node.precision());
    object["n"] = JSONSerializer::expression(node.n());
    object["incx"] = JSONSerializer::expression(node.incx());
    object["incy"] = JSONSerializer::expression(node.incy());
    return object;
}

data_flow::LibraryNode& DotNodeSerializer::deserialize(const nlohmann::json& object,
                                                       builder::StructuredVELKBuilder& builder,
                                                       structured_control_flow::Block& block) {
    // Tested before the other members are read, so another node's object is refused for its code.
    if (string_at(object, "code") != LibraryNodeType_DOT.value()) {
        throw std::runtime_error("Invalid library node code");
    }
    const DebugInfo debug_info = JSONSerializer().json_to_debug_info(member(object, "debug_info"));
    const auto precision = static_cast<BLAS_Precision>(listed_at(object, "precision", precisions));
    const symbolic::Expression n = JSONSerializer::json_to_expression(member(object, "n"));
    const symbolic::Expression incx = JSONSerializer::json_to_expression(member(object, "incx"));
    const symbolic::Expression incy = JSONSerializer::json_to_expression(member(object, "incy"));
    const data_flow::ImplementationType implementation_type(
        string_at(object, "implementation_type"));
    // The builder is first used here, so a throw while reading leaves the block unchanged. The
    // three expressions share one type: swapping them would still compile but change the sum.
    return builder.add_library_node<DotNode>(block, debug_info, implementation_type, precision,
                                             n, incx, incy);
}

} // namespace velk::math::blas
