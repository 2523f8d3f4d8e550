#pragma once

#include "serializer/library_node_serializer.h"

namespace velk::math::blas {

// The JSON members of a matrix-multiplication node: "code", "precision", "layout", "trans_a"
// and "trans_b" (the enumerators' numbers) and "m", "n", "k", "lda", "ldb", "ldc"
// (expression text).
class GEMMNodeSerializer : public serializer::LibraryNodeSerializer {
public:
    nlohmann::json serialize(const data_flow::LibraryNode& node) override;
    // Throws std::runtime_error "Invalid library node code" unless "code" is "GEMM". The
    // enumerators are taken as they stand; emission refuses what CBLAS does not have.
    data_flow::LibraryNode& deserialize(const nlohmann::json& object,
                                        builder::StructuredVELKBuilder& builder,
                                        structured_control_flow::Block& block) override;
};

} // namespace velk::math::blas
