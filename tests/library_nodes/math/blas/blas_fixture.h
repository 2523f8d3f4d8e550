#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "serializer/json_serializer.h"
#include "tests/library_nodes/math/node_emission.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::math::blas::test {

namespace df = data_flow;
namespace scf = structured_control_flow;
using types::PrimitiveType;

inline symbolic::Expression sym(const std::string& name) { return symbolic::symbol(name); }
inline symbolic::Expression num(std::int64_t value) { return symbolic::integer(value); }

// The names of a symbol set, in its order.
inline std::vector<std::string> names(const symbolic::SymbolSet& symbols) {
    std::vector<std::string> result;
    for (const auto& s : symbols) result.push_back(s->get_name());
    return result;
}

inline types::Pointer pointer_to(PrimitiveType kind) {
    const types::Scalar element(kind);
    return types::Pointer(static_cast<const types::IType&>(element));
}

// How BlasFunction::gemm builds its node.
struct GemmSpec {
    df::ImplementationType implementation{"BLAS"};
    BLAS_Precision precision = BLAS_Precision::d;
    BLAS_Layout layout = BLAS_Layout::RowMajor;
    BLAS_Transpose trans_a = BLAS_Transpose::NoTrans;
    BLAS_Transpose trans_b = BLAS_Transpose::NoTrans;
    // A number is a constant node, any other text a container.
    std::string alpha = "alpha";
    std::string beta = "0.5";
    // Sizes and leading dimensions, as expression text.
    std::string m = "M";
    std::string n = "N";
    std::string k = "K";
    std::string lda = "K";
    std::string ldb = "N";
    std::string ldc = "N";
};

// A function with the operands of the BLAS nodes as arguments: matrices A, B, C and vectors
// x, y (pointers to Double), the scalars r and alpha (Double), and the sizes M, N, K. Each
// node goes into a block of its own, wired as the Python builder wires it.
struct BlasFunction {
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    StructuredVELK& f = b.subject();

    BlasFunction() {
        for (const char* name : {"A", "B", "C", "x", "y"}) {
            b.add_container(name, pointer_to(PrimitiveType::Double), true);
        }
        for (const char* name : {"r", "alpha"}) {
            b.add_container(name, types::Scalar(PrimitiveType::Double), true);
        }
        for (const char* name : {"M", "N", "K"}) {
            b.add_container(name, types::Scalar(PrimitiveType::Int64), true);
        }
    }

    // r = dot(x, y) with n, incx, incy.
    DotNode& dot(const symbolic::Expression& n, const symbolic::Expression& incx,
                 const symbolic::Expression& incy,
                 const df::ImplementationType& implementation = df::ImplementationType_BLAS,
                 BLAS_Precision precision = BLAS_Precision::d) {
        scf::Block& block = b.add_block(f.root());
        auto& node = static_cast<DotNode&>(b.add_library_node<DotNode>(
            block, DebugInfo(), implementation, precision, n, incx, incy));
        auto& x = b.add_access(block, "x");
        auto& y = b.add_access(block, "y");
        auto& r = b.add_access(block, "r");
        b.add_computational_memlet(block, x, node, "__x", {}, f.type("x"));
        b.add_computational_memlet(block, y, node, "__y", {}, f.type("y"));
        b.add_computational_memlet(block, node, "__out", r, {}, f.type("r"));
        return node;
    }

    // C = alpha * A * B + beta * C, with m = M, n = N, k = K unless given other sizes.
    GEMMNode& gemm(const GemmSpec& spec = {}) {
        scf::Block& block = b.add_block(f.root());
        auto& node = static_cast<GEMMNode&>(b.add_library_node<GEMMNode>(
            block, DebugInfo(), spec.implementation, spec.precision, spec.layout, spec.trans_a,
            spec.trans_b, symbolic::parse(spec.m), symbolic::parse(spec.n),
            symbolic::parse(spec.k), symbolic::parse(spec.lda),
            symbolic::parse(spec.ldb), symbolic::parse(spec.ldc)));
        const types::Scalar element(PrimitiveType::Double);
        auto& a = b.add_access(block, "A");
        auto& bb = b.add_access(block, "B");
        auto& c_in = b.add_access(block, "C");
        auto& c_out = b.add_access(block, "C");
        b.add_computational_memlet(block, a, node, "__A", {}, f.type("A"));
        b.add_computational_memlet(block, bb, node, "__B", {}, f.type("B"));
        b.add_computational_memlet(block, c_in, node, "__C", {}, f.type("C"));
        b.add_computational_memlet(block, node, "__C", c_out, {}, f.type("C"));
        df::AccessNode* alpha = nullptr;
        for (const auto& [text, connector] : {std::pair{spec.alpha, "__alpha"},
                                              std::pair{spec.beta, "__beta"}}) {
            // A container read twice is read through one access node, as the builder does.
            df::AccessNode& source = !f.exists(text) ? b.add_constant(block, text, element)
                                     : alpha != nullptr && alpha->data() == text
                                         ? *alpha
                                         : b.add_access(block, text);
            if (alpha == nullptr) alpha = &source;
            b.add_computational_memlet(block, source, node, connector, {}, element);
        }
        return node;
    }

    // The whole function as JSON: what "unchanged" means in these tests.
    serializer::json json() const {
        return serializer::JSONSerializer().serialize(f, nullptr, nullptr);
    }
};

using math::test::emit;

} // namespace velk::math::blas::test
