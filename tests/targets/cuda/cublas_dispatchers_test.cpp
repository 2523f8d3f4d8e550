/*
 * Checks the C++ statements emitted for dot and matrix-product nodes that run through cuBLAS, with
 * and without host-device transfers, by comparing text; nothing emitted is compiled or run. Small
 * helpers build the recurring pieces of the expected text, so a test spells out sizes, operands
 * and order. The fixture registers the emitters, adds nodes to one block, finds each node's
 * emitter by its code and implementation type, and returns the statements. Declarations go to a
 * separate printer that accumulates over the nodes of a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/structured_control_flow/block.h"
#include "library_nodes/math/blas/dot_node.h"
#include "library_nodes/math/blas/gemm_node.h"
#include "support/expect_error.h"
#include "targets/cuda/cuda_debug_switch.h"
#include "targets/cuda/register_cuda_plugin.h"
#include "types/scalar.h"

namespace velk::cuda {
namespace {

using math::blas::BLAS_Layout;
using math::blas::BLAS_Precision;
using math::blas::BLAS_Transpose;
using math::blas::DotNode;
using math::blas::GEMMNode;
using test_support::CudaDebugSwitch;
using test_support::error_of;

// These live at namespace scope because tests also keep them by reference and by pointer, as
// Case::type and the precision loop do.
const data_flow::ImplementationType with_transfers(
    data_flow::ImplementationType_CUBLASWithTransfers);
const data_flow::ImplementationType without_transfers(
    data_flow::ImplementationType_CUBLASWithoutTransfers);

// Numbers and names alike go through the parser, so "-2" becomes a constant the emitter can fold
// and "INCX" a symbol it cannot.
symbolic::Expression ex(const char* text) {
    return symbolic::parse(text);
}

// The pieces of the expected texts, at indentation `in`: a status kept after a failed step, a
// step that runs only while nothing has failed, the handle's creation and release, the test
// after a call, and a device buffer's allocation, copy and free.
std::string cuda_kept(const std::string& in, const std::string& status) {
    // The inner test keeps the first failure: a later one, such as a failing free, does not
    // overwrite it. The piece ends in a newline, as the other helpers' pieces do, so they can be
    // joined directly.
    return in + "if (" + status + " != cudaSuccess) {\n" + in +
           "    if (__tovan_device_status == 0) __tovan_device_status = (int)" + status + ";\n" + in +
           "}\n";
}
// cuBLAS failures share the variable with CUDA ones and are set off by adding 1000: a cuBLAS
// status of 7 is kept as 1007, a CUDA error of 7 as 7.
std::string cublas_kept(const std::string& in, const std::string& status) {
    return in + "if (" + status + " != CUBLAS_STATUS_SUCCESS) {\n" + in +
           "    if (__tovan_device_status == 0) __tovan_device_status = 1000 + (int)" + status +
           ";\n" + in + "}\n";
}
// The body must arrive already indented one level deeper and ending in a newline; `in` is applied
// to the surrounding braces alone.
std::string step(const std::string& in, const std::string& body) {
    return in + "if (__tovan_device_status == 0) {\n" + body + in + "}\n";
}
// The create status is declared outside the step with a value that is not success. If an earlier
// failure skips cublasCreate, the release then sees that value and does not destroy a handle that
// was never created.
std::string create_handle(const std::string& in) {
    return in + "cublasHandle_t __tovan_cublas_handle = nullptr;\n" + in +
           "cublasStatus_t __tovan_cublas_create_status = CUBLAS_STATUS_NOT_INITIALIZED;\n" +
           step(in, in + "    __tovan_cublas_create_status = cublasCreate(&__tovan_cublas_handle);\n" +
                        cublas_kept(in + "    ", "__tovan_cublas_create_status"));
}
// The release depends on the create status and not on __tovan_device_status, so a handle is still
// destroyed when a step after its creation failed. A failing destroy is recorded like the other
// calls.
std::string destroy_handle(const std::string& in) {
    return in + "if (__tovan_cublas_create_status == CUBLAS_STATUS_SUCCESS) {\n" + in +
           "    cublasStatus_t __tovan_cublas_destroy_status = cublasDestroy(__tovan_cublas_handle);\n" +
           cublas_kept(in + "    ", "__tovan_cublas_destroy_status") + in + "}\n";
}
// `line` is the whole call with its semicolon. The status needs no initial value, since it is read
// only inside the step that assigns it. cudaGetLastError is asked as well, because a failed kernel
// launch is reported through the CUDA runtime; it too is skipped when the call is.
std::string call(const std::string& in, const std::string& line) {
    return in + "cublasStatus_t __tovan_cublas_status;\n" +
           step(in, in + "    __tovan_cublas_status = " + line + "\n" + cublas_kept(in + "    ", "__tovan_cublas_status") + in +
                        "    cudaError_t __tovan_launch_status = cudaGetLastError();\n" +
                        cuda_kept(in + "    ", "__tovan_launch_status"));
}
// A failed cudaMalloc resets the buffer to nullptr. The release at the end is unconditional, and
// cudaFree does nothing with a null pointer, so a buffer that was never obtained can go through
// the same path.
std::string allocate(const std::string& in, const std::string& buffer, const std::string& bytes) {
    return step(in, in + "    __tovan_runtime_status = cudaMalloc((void**) &" + buffer + ", " + bytes + ");\n" +
                        in + "    if (__tovan_runtime_status != cudaSuccess) " + buffer + " = nullptr;\n" +
                        cuda_kept(in + "    ", "__tovan_runtime_status"));
}
// `kind` is just the ending of the enumerator: HostToDevice gives cudaMemcpyHostToDevice. The copy
// back is a step like the others, so after a failed call the host's data is not overwritten with
// whatever the device buffer holds.
std::string copy(const std::string& in, const std::string& to, const std::string& from,
                 const std::string& bytes, const std::string& kind) {
    return step(in, in + "    __tovan_runtime_status = cudaMemcpy(" + to + ", " + from + ", " + bytes +
                        ", cudaMemcpy" + kind + ");\n" + cuda_kept(in + "    ", "__tovan_runtime_status"));
}
// This is deliberately no step: buffers are freed after a failure too. It reuses
// __tovan_runtime_status, which the emitted code must have declared before.
std::string release(const std::string& in, const std::string& buffer) {
    return in + "__tovan_runtime_status = cudaFree(" + buffer + ");\n" + cuda_kept(in, "__tovan_runtime_status");
}

// Only the nodes' own statements are emitted here, so the nodes need no operands.
struct CublasFixture : ::testing::Test {
    // Members are initialised in this order, and each one uses an earlier one: function and block
    // come from the builder, and extension takes function. Moving builder down would use it before
    // it exists.
    builder::StructuredVELKBuilder builder{"f", FunctionType_CPU};
    StructuredVELK& function = builder.subject();
    structured_control_flow::Block& block = builder.add_block(function.root());
    codegen::CPPLanguageExtension extension{function, ""};
    // Shared by the code_of calls of one test, so the declarations of successive nodes add up
    // here; GlobalsAndRegistration counts on that.
    codegen::PrettyPrinter globals;

    CublasFixture() {
        // code_of searches a registry reached through instance(), which has to be filled first.
        // The framework builds a new fixture for each test, so this call is repeated within one
        // process.
        register_cuda_plugin();
        for (const char* size : {"N", "M", "K", "LDA", "LDB", "LDC", "INCX"}) {
            // As Int64 these sizes print as bare names. The Int32 test adds names of its own to
            // show the widening casts.
            builder.add_container(size, types::Scalar(types::PrimitiveType::Int64), true);
        }
    }

    DotNode& dot(const data_flow::ImplementationType& type, BLAS_Precision precision,
                 const char* incx = "1", const char* incy = "1") {
        // The builder hands back a more general reference; the static cast relies on having asked
        // it for exactly this node class.
        return static_cast<DotNode&>(builder.add_library_node<DotNode>(
            block, DebugInfo(), type, precision, ex("N"), ex(incx), ex(incy)));
    }

    // M, N and the leading dimensions are fixed symbols. k can be chosen because a constant k
    // changes which tests and steps are emitted.
    GEMMNode& gemm(const data_flow::ImplementationType& type, BLAS_Layout layout,
                   BLAS_Transpose trans_a, BLAS_Transpose trans_b, const char* k = "K",
                   BLAS_Precision precision = BLAS_Precision::d) {
        return static_cast<GEMMNode&>(builder.add_library_node<GEMMNode>(
            block, DebugInfo(), type, precision, layout, trans_a, trans_b, ex("M"), ex("N"),
            ex(k), ex("LDA"), ex("LDB"), ex("LDC")));
    }

    // The key joins the node's code and its implementation type, so the variants with and without
    // transfers are looked up separately. The statements go to a fresh printer and are returned,
    // which keeps the texts of several nodes apart, while declarations go to the shared globals.
    std::string code_of(const data_flow::LibraryNode& node) {
        auto factory =
            codegen::LibraryNodeDispatcherRegistry::instance().get_library_node_dispatcher(
                codegen::LibraryNodeDispatcherRegistry::key(node.code(),
                                                            node.implementation_type()));
        // An empty factory means nothing is registered under the key. Naming the node here says
        // more than the std::bad_function_call that calling it would raise.
        if (!factory) throw std::runtime_error("no emitter for " + node.code().value());
        codegen::PrettyPrinter main;
        codegen::CodeSnippetFactory snippets;
        factory(extension, function, block.dataflow(), node)
            ->dispatch_code(main, globals, snippets);
        return main.str();
    }
};

// An empty dot is 0 without any device work; the buffers span 1 + (n - 1) * |inc| elements,
// also for a negative stride; every step runs only while nothing failed, the handle and the
// buffers are released whatever happened.
TEST_F(CublasFixture, DotWithTransfers) {
    // The helpers describe the quiet form, so the switch is held off while the code is emitted;
    // messages would break the exact comparison.
    CudaDebugSwitch off(nullptr);
    const std::string in = "    ";
    const std::string x = "(size_t) (N) * sizeof(double)";
    // With a stride of -2 the N elements span 1 + (N - 1)*2 = -1 + 2*N places, so N = 4 needs 7.
    // The call itself still receives -2.
    const std::string y = "(size_t) (-1 + 2*N) * sizeof(double)";
    // Order is part of the comparison: both buffers are allocated before either is filled, and the
    // handle is created after the copies. The result goes straight to __out, so no copy back from
    // the device appears.
    EXPECT_EQ(code_of(dot(with_transfers, BLAS_Precision::d, "1", "-2")),
              "if (N <= 0) {\n"
              "    __out = 0;\n"
              "} else {\n"
              "    cudaError_t __tovan_runtime_status;\n"
              "    double *__tovan_device_x = nullptr, *__tovan_device_y = nullptr;\n" +
                  allocate(in, "__tovan_device_x", x) + allocate(in, "__tovan_device_y", y) +
                  copy(in, "__tovan_device_x", "__x", x, "HostToDevice") +
                  copy(in, "__tovan_device_y", "__y", y, "HostToDevice") + create_handle(in) +
                  call(in, "cublasDdot_64(__tovan_cublas_handle, N, __tovan_device_x, 1, __tovan_device_y, -2, &__out);") +
                  destroy_handle(in) + release(in, "__tovan_device_x") + release(in, "__tovan_device_y") + "}\n");
    // A symbolic stride is taken by its magnitude.
    const std::string symbolic_stride = code_of(dot(with_transfers, BLAS_Precision::s, "INCX"));
    // The sign of INCX is not known when the code is emitted, so the magnitude becomes a
    // conditional in the text. With N = 4 and INCX = -3 it yields 1 + 3*3 = 10 elements.
    EXPECT_NE(symbolic_stride.find("cudaMalloc((void**) &__tovan_device_x, (size_t) (1 + (-1 + N)*((INCX) < 0 ? "
                                   "-(INCX) : (INCX))) * sizeof(float));"),
              std::string::npos)
        << symbolic_stride;
}

TEST_F(CublasFixture, DotWithoutTransfersUsesTheOperandsInPlace) {
    CudaDebugSwitch off(nullptr);
    // __x and __y are passed directly, so what remains is handle, call and release.
    // __tovan_runtime_status is not declared either, as no allocation or copy would set it.
    EXPECT_EQ(code_of(dot(without_transfers, BLAS_Precision::s)),
              "if (N <= 0) {\n"
              "    __out = 0;\n"
              "} else {\n" +
                  create_handle("    ") +
                  call("    ", "cublasSdot_64(__tovan_cublas_handle, N, __x, 1, __y, 1, &__out);") +
                  destroy_handle("    ") + "}\n");
}

// Transfer sizes are computed in 64 bits whatever the sizes' type: with Int32 sizes an int
// product such as LDA * K would wrap past 2^31 elements and move too few bytes.
TEST_F(CublasFixture, TransferSizesOfInt32SizesAreComputedIn64Bits) {
    CudaDebugSwitch off(nullptr);
    for (const char* size : {"I", "J", "L"}) {
        // K in the product below keeps the fixture's Int64 type and prints bare, so one expected
        // size shows both forms side by side.
        builder.add_container(size, types::Scalar(types::PrimitiveType::Int32), true);
    }
    // The expansion's zero extension of a read that the printer widens itself.
    const std::string I = "((long long) ((unsigned long long) (((long long) I))))";
    const std::string J = "((long long) ((unsigned long long) (((long long) J))))";
    const std::string L = "((long long) ((unsigned long long) (((long long) L))))";
    const std::string dot_code = code_of(static_cast<DotNode&>(builder.add_library_node<DotNode>(
        block, DebugInfo(), with_transfers, BLAS_Precision::d, ex("I"), ex("J"), ex("1"))));
    const std::string gemm_code = code_of(static_cast<GEMMNode&>(
        builder.add_library_node<GEMMNode>(block, DebugInfo(), with_transfers, BLAS_Precision::d,
                                           BLAS_Layout::RowMajor, BLAS_Transpose::NoTrans,
                                           BLAS_Transpose::NoTrans, ex("I"), ex("J"), ex("K"),
                                           ex("L"), ex("J"), ex("J"))));
    for (const auto& [code, bytes] : std::vector<std::pair<std::string, std::string>>{
             {dot_code, "(size_t) (1 + (-1 + " + I + ")*((" + J + ") < 0 ? -(" + J + ") : (" + J + ")))"},
             {dot_code, "(size_t) (" + I + ") * sizeof(double)"},
             {gemm_code, "(size_t) (K + (-1 + " + I + ")*" + L + ") * sizeof(double)"},
             {gemm_code, "(size_t) ((-1 + K)*" + J + " + " + J + ") * sizeof(double)"},
             {gemm_code, "(size_t) ((-1 + " + I + ")*" + J + " + " + J + ") * sizeof(double)"}}) {
        EXPECT_NE(code.find("cudaMalloc((void**) &__tovan_device_"), std::string::npos);
        EXPECT_NE(code.find(bytes), std::string::npos) << bytes << "\nin\n" << code;
    }
}

// Only m or n below 1 skips the product; with k below 1 only C travels, and the call sums
// nothing, so C still becomes beta * C. Each buffer spans its leading dimension times the
// other extent, the last column only as long as the matrix. cuBLAS refuses a leading dimension
// below max(1, extent), and so does every other path: one that may be is tested with the sizes,
// and where it is below, nothing runs and C keeps its values.
TEST_F(CublasFixture, GemmWithTransfers) {
    CudaDebugSwitch off(nullptr);
    const std::string in = "    ", deeper = "        ";
    // A is K columns of M elements, LDA apart. For M = 3, LDA = 5 and K = 4 that is 3 + 5*3 = 18
    // elements rather than 20, so the copy does not run past the end of the last column.
    const std::string a = "(size_t) (M + LDA*(-1 + K)) * sizeof(double)";
    // B is transposed and so stored with columns of N elements, which is also why the condition
    // below tests LDB against N and not K.
    const std::string b = "(size_t) (N + LDB*(-1 + K)) * sizeof(double)";
    const std::string c = "(size_t) (M + LDC*(-1 + N)) * sizeof(double)";
    // The three pointers are declared as nullptr ahead of the test on K, because the call and the
    // releases name A and B even when that block is skipped. K is clamped to 0 in the call since
    // cuBLAS rejects negative sizes. Unlike in the dot, the buffers are released before the
    // handle.
    EXPECT_EQ(code_of(gemm(with_transfers, BLAS_Layout::ColMajor, BLAS_Transpose::NoTrans,
                           BLAS_Transpose::Trans)),
              "if (M > 0 && N > 0 && (1 <= LDA && 1 <= LDB && 1 <= LDC && M <= LDA && "
              "M <= LDC && N <= LDB)) {\n"
              "    cudaError_t __tovan_runtime_status;\n"
              "    double *__tovan_device_A = nullptr, *__tovan_device_B = nullptr, *__tovan_device_C = nullptr;\n"
              "    if (K > 0) {\n" +
                  allocate(deeper, "__tovan_device_A", a) + allocate(deeper, "__tovan_device_B", b) +
                  copy(deeper, "__tovan_device_A", "__A", a, "HostToDevice") +
                  copy(deeper, "__tovan_device_B", "__B", b, "HostToDevice") + in + "}\n" +
                  allocate(in, "__tovan_device_C", c) + copy(in, "__tovan_device_C", "__C", c, "HostToDevice") +
                  create_handle(in) +
                  call(in, "cublasDgemm_64(__tovan_cublas_handle, CUBLAS_OP_N, CUBLAS_OP_T, M, N, (K > 0 ? K : 0), &__alpha, "
                           "__tovan_device_A, LDA, __tovan_device_B, LDB, &__beta, __tovan_device_C, LDC);") +
                  copy(in, "__C", "__tovan_device_C", c, "DeviceToHost") + release(in, "__tovan_device_A") +
                  release(in, "__tovan_device_B") + release(in, "__tovan_device_C") + destroy_handle(in) +
                  "}\n");
}

// Leading dimensions known to reach max(1, extent), as the defaults max(1, k) do, need no
// test; one that never does leaves the node without a statement. k may not be positive: a
// leading dimension over lines k long must also reach 1.
TEST_F(CublasFixture, GemmTestsOnlyLeadingDimensionsNotKnownToReachTheirMinimum) {
    CudaDebugSwitch off(nullptr);
    // In this test the C++ name N is the transpose option, while the size is the text "N".
    const auto N = BLAS_Transpose::NoTrans;
    // The fixture's gemm fixes the leading dimensions, so nodes that vary them are built here.
    // Row-major without transposes compares lda with k, and ldb and ldc with n.
    const auto node = [&](const char* k, const char* lda, const char* ldb, const char* ldc) {
        return code_of(builder.add_library_node<GEMMNode>(
            block, DebugInfo(), with_transfers, BLAS_Precision::d, BLAS_Layout::RowMajor, N, N,
            ex("M"), ex("N"), ex(k), ex(lda), ex(ldb), ex(ldc)));
    };
    const std::string defaults = node("K", "max(1, K)", "max(1, N)", "max(1, N)");
    // Position 0 means the code begins with this condition, and the brace right after the sizes
    // shows that no further test follows.
    EXPECT_EQ(defaults.find("if (M > 0 && N > 0) {\n"), 0u) << defaults;
    // With k = 0 the lines of A are empty, so LDA need only reach 1. N + 2 exceeds N whatever N
    // is, which leaves just its comparison with 1.
    const std::string empty_k = node("0", "LDA", "max(1, N)", "N + 2");
    EXPECT_EQ(empty_k.find("if (M > 0 && N > 0 && (1 <= LDA && 1 <= 2 + N)) {\n"), 0u)
        << empty_k;
    // K - 1 is below K for whatever value K has, so the condition can never hold and the emitted
    // text is empty.
    EXPECT_EQ(node("K", "K - 1", "N", "N"), "");
}

TEST_F(CublasFixture, GemmWithoutTransfers) {
    CudaDebugSwitch off(nullptr);
    // B is not transposed here, so its columns are K long and LDB is tested against K. With
    // nothing to transfer there is no block on K > 0, yet the call still clamps K.
    EXPECT_EQ(code_of(gemm(without_transfers, BLAS_Layout::ColMajor, BLAS_Transpose::NoTrans,
                           BLAS_Transpose::NoTrans)),
              "if (M > 0 && N > 0 && (1 <= LDA && 1 <= LDB && 1 <= LDC && K <= LDB && "
              "M <= LDA && M <= LDC)) {\n" +
                  create_handle("    ") +
                  call("    ", "cublasDgemm_64(__tovan_cublas_handle, CUBLAS_OP_N, CUBLAS_OP_N, M, N, (K > 0 ? K : 0), "
                               "&__alpha, __A, LDA, __B, LDB, &__beta, __C, LDC);") +
                  destroy_handle("    ") + "}\n");
}

// Row-major nodes are the column-major product of the transposed operands, B first, with the
// node's own leading dimensions; a constant k drops the test on it, a constant 0 the steps on
// A and B; row-major buffers span whole rows.
TEST_F(CublasFixture, GemmVariants) {
    CudaDebugSwitch off(nullptr);
    struct Case {
        // A reference, so it has to bind to an object that outlives the table, such as the
        // constants at namespace scope.
        const data_flow::ImplementationType& type;
        BLAS_Layout layout;
        BLAS_Transpose trans_a, trans_b;
        const char* k;
        // Fragments that must occur and fragments that must not. "&__tovan_device_A" hits the
        // allocation but not the call, which passes the pointer without an ampersand. "__A" hits
        // the host operand but not __tovan_device_A, which has a single underscore before its A.
        std::vector<std::string> present, absent;
    };
    const auto N = BLAS_Transpose::NoTrans, T = BLAS_Transpose::Trans;
    const auto C = BLAS_Transpose::ConjTrans;
    // In the first row the call takes B's NoTrans, then A's Trans, with the sizes as N, M: each
    // operand keeps its own flag while their order and the extents swap. ConjTrans is emitted as
    // CUBLAS_OP_T, which is equal for real numbers. A constant k of 3 loses the test and the
    // clamp, and -2 is passed as 0. In the last row "K > 0)" would find a block on K, but not the
    // clamp, where a question mark follows the 0.
    const Case cases[] = {
        {with_transfers, BLAS_Layout::RowMajor, T, N, "K",
         {"cublasDgemm_64(__tovan_cublas_handle, CUBLAS_OP_N, CUBLAS_OP_T, N, M, (K > 0 ? K : 0), &__alpha, __tovan_device_B, LDB, __tovan_device_A, LDA, "
          "&__beta, __tovan_device_C, LDC);",
          "cudaMalloc((void**) &__tovan_device_A, (size_t) (M + LDA*(-1 + K)) * sizeof(double));",
          "cudaMalloc((void**) &__tovan_device_B, (size_t) (N + LDB*(-1 + K)) * sizeof(double));",
          "cudaMalloc((void**) &__tovan_device_C, (size_t) (N + LDC*(-1 + M)) * sizeof(double));"},
         {}},
        {with_transfers, BLAS_Layout::RowMajor, N, C, "3",
         {"cublasDgemm_64(__tovan_cublas_handle, CUBLAS_OP_T, CUBLAS_OP_N, N, M, 3, &__alpha, __tovan_device_B, LDB, __tovan_device_A, LDA, "
          "&__beta, __tovan_device_C, LDC);",
          "cudaMalloc((void**) &__tovan_device_A, (size_t) (3 + LDA*(-1 + M)) * sizeof(double));",
          "cudaMalloc((void**) &__tovan_device_B, (size_t) (3 + LDB*(-1 + N)) * sizeof(double));"},
         {"> 0) {\n        if"}},
        {with_transfers, BLAS_Layout::ColMajor, N, N, "0",
         {"cublasDgemm_64(__tovan_cublas_handle, CUBLAS_OP_N, CUBLAS_OP_N, M, N, 0, &__alpha, __tovan_device_A, LDA, __tovan_device_B, LDB, "
          "&__beta, __tovan_device_C, LDC);",
          "cudaMemcpy(__tovan_device_C, __C, (size_t) (M + LDC*(-1 + N)) * sizeof(double), cudaMemcpyHostToDevice);",
          "cudaMemcpy(__C, __tovan_device_C, (size_t) (M + LDC*(-1 + N)) * sizeof(double), cudaMemcpyDeviceToHost);"},
         {"&__tovan_device_A", "&__tovan_device_B", "__A", "__B"}},
        {with_transfers, BLAS_Layout::ColMajor, N, N, "-2",
         {"CUBLAS_OP_N, CUBLAS_OP_N, M, N, 0, &__alpha,"},
         {"&__tovan_device_A", "&__tovan_device_B", "-2"}},
        {without_transfers, BLAS_Layout::RowMajor, C, T, "K",
         {"cublasDgemm_64(__tovan_cublas_handle, CUBLAS_OP_T, CUBLAS_OP_T, N, M, (K > 0 ? K : 0), &__alpha, __B, LDB, __A, LDA, "
          "&__beta, __C, LDC);"},
         {"cudaMalloc", "cudaMemcpy", "K > 0)"}},
    };
    for (const Case& c : cases) {
        // Each row adds another node to the same block, but code_of emits one node at a time, so
        // earlier rows leave no trace in this text.
        const std::string code = code_of(gemm(c.type, c.layout, c.trans_a, c.trans_b, c.k));
        for (const std::string& text : c.present) {
            EXPECT_NE(code.find(text), std::string::npos) << text << "\nin\n" << code;
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ(code.find(text), std::string::npos) << text << "\nin\n" << code;
        }
    }
}

// With the switch on every test also prints, and the launch test synchronises first; no test
// ends the process.
TEST_F(CublasFixture, DebugSwitchAddsMessages) {
    CudaDebugSwitch on("TRUE");
    // The doubled backslash is intended: the emitted source must hold the escape sequence, not an
    // actual line break inside its string literal.
    const std::string cublas_message = "CUBLAS error: %d File: %s, Line: %d\\n";
    const std::string cuda_message = "CUDA error: %s File: %s, Line: %d\\n";
    const std::string code = code_of(dot(without_transfers, BLAS_Precision::d));
    // Written out in full because the helpers produce the form without messages.
    // cudaDeviceSynchronize comes first so that errors of work still running on the device surface
    // here, and cudaGetLastError is asked after it. Both results pass through
    // __tovan_launch_status, each tested before the next one replaces it.
    EXPECT_EQ(code,
              "if (N <= 0) {\n"
              "    __out = 0;\n"
              "} else {\n"
              "    cublasHandle_t __tovan_cublas_handle = nullptr;\n"
              "    cublasStatus_t __tovan_cublas_create_status = CUBLAS_STATUS_NOT_INITIALIZED;\n"
              "    if (__tovan_device_status == 0) {\n"
              "        __tovan_cublas_create_status = cublasCreate(&__tovan_cublas_handle);\n"
              "        if (__tovan_cublas_create_status != CUBLAS_STATUS_SUCCESS) {\n"
              "            fprintf(stderr, \"" + cublas_message + "\", __tovan_cublas_create_status, __FILE__, "
              "__LINE__);\n"
              "            if (__tovan_device_status == 0) __tovan_device_status = 1000 + "
              "(int)__tovan_cublas_create_status;\n"
              "        }\n"
              "    }\n"
              "    cublasStatus_t __tovan_cublas_status;\n"
              "    if (__tovan_device_status == 0) {\n"
              "        __tovan_cublas_status = cublasDdot_64(__tovan_cublas_handle, N, __x, 1, __y, 1, &__out);\n"
              "        if (__tovan_cublas_status != CUBLAS_STATUS_SUCCESS) {\n"
              "            fprintf(stderr, \"" + cublas_message + "\", __tovan_cublas_status, __FILE__, __LINE__);\n"
              "            if (__tovan_device_status == 0) __tovan_device_status = 1000 + (int)__tovan_cublas_status;\n"
              "        }\n"
              "        cudaError_t __tovan_launch_status = cudaDeviceSynchronize();\n"
              "        if (__tovan_launch_status != cudaSuccess) {\n"
              "            fprintf(stderr, \"" + cuda_message + "\", "
              "cudaGetErrorString(__tovan_launch_status), __FILE__, __LINE__);\n"
              "            if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_launch_status;\n"
              "        }\n"
              "        __tovan_launch_status = cudaGetLastError();\n"
              "        if (__tovan_launch_status != cudaSuccess) {\n"
              "            fprintf(stderr, \"" + cuda_message + "\", "
              "cudaGetErrorString(__tovan_launch_status), __FILE__, __LINE__);\n"
              "            if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_launch_status;\n"
              "        }\n"
              "    }\n"
              "    if (__tovan_cublas_create_status == CUBLAS_STATUS_SUCCESS) {\n"
              "        cublasStatus_t __tovan_cublas_destroy_status = cublasDestroy(__tovan_cublas_handle);\n"
              "        if (__tovan_cublas_destroy_status != CUBLAS_STATUS_SUCCESS) {\n"
              "            fprintf(stderr, \"" + cublas_message + "\", __tovan_cublas_destroy_status, __FILE__, "
              "__LINE__);\n"
              "            if (__tovan_device_status == 0) __tovan_device_status = 1000 + "
              "(int)__tovan_cublas_destroy_status;\n"
              "        }\n"
              "    }\n"
              "}\n");
    // Every status of the transferring emitters is tested: one message per assignment.
    const std::string transfers = code_of(gemm(with_transfers, BLAS_Layout::ColMajor,
                                               BLAS_Transpose::NoTrans, BLAS_Transpose::NoTrans));
    // Assignments are counted by their text. The patterns end in the lower-case start of a called
    // function, so the initial CUBLAS_STATUS_NOT_INITIALIZED is not counted, and neither are
    // comparisons, where != stands in place of the equals sign.
    std::size_t assignments = 0, messages = 0;
    for (const char* assigned : {" __tovan_runtime_status = cuda", " __tovan_cublas_status = cublas", " __tovan_cublas_create_status = cublas",
                                 " __tovan_cublas_destroy_status = cublas", " __tovan_launch_status = cuda"}) {
        // Searching on from at + 1 steps past the hit just counted; from `at` itself the loop
        // would find the same one forever.
        for (auto at = transfers.find(assigned); at != std::string::npos;
             at = transfers.find(assigned, at + 1)) {
            ++assignments;
        }
    }
    for (auto at = transfers.find("fprintf("); at != std::string::npos;
         at = transfers.find("fprintf(", at + 1)) {
        ++messages;
    }
    EXPECT_EQ(messages, assignments);
    // 3 allocations, 4 copies, 3 frees, create, call, 2 launch tests, destroy
    EXPECT_EQ(assignments, 15u);
    EXPECT_EQ(transfers.find("exit("), std::string::npos);
}

TEST_F(CublasFixture, OtherPrecisionsAreRefusedBeforeAnyStatement) {
    for (const BLAS_Precision precision : {BLAS_Precision::h, BLAS_Precision::c,
                                           BLAS_Precision::z}) {
        for (const auto* type : {&with_transfers, &without_transfers}) {
            // Text reaches this printer only if code_of returns, so its staying empty shows that
            // the refusal is an exception and not a partly emitted node.
            codegen::PrettyPrinter main;
            EXPECT_EQ(error_of([&] { main << code_of(dot(*type, precision)); }),
                      "Invalid precision for CUBLAS DOT node");
            EXPECT_EQ(error_of([&] {
                          main << code_of(gemm(*type, BLAS_Layout::RowMajor,
                                               BLAS_Transpose::NoTrans, BLAS_Transpose::NoTrans,
                                               "K", precision));
                      }),
                      "Invalid precision for CUBLAS GEMM node");
            EXPECT_EQ(main.str(), "");
        }
    }
}

// Each node writes the two includes and the status support, which its guard keeps to one
// definition however many nodes a function holds.
TEST_F(CublasFixture, GlobalsAndRegistration) {
    // The returned statements are dropped, since these calls are made for what they add to
    // globals. The two nodes differ in class and in implementation type, so equal halves show that
    // the declarations depend on neither.
    code_of(dot(with_transfers, BLAS_Precision::d));
    code_of(gemm(without_transfers, BLAS_Layout::RowMajor, BLAS_Transpose::NoTrans,
                 BLAS_Transpose::NoTrans));
    const std::string text = globals.str();
    // Two nodes have written, so half the text is one node's share. Text of odd length or with
    // differing halves fails the comparison that follows.
    const std::string once = text.substr(0, text.size() / 2);
    EXPECT_EQ(text, once + once);
    // Just the includes may stand before the guard. Were the guard missing, find would return
    // npos, substr the whole text, and the comparison would fail.
    EXPECT_EQ(once.substr(0, once.find("#ifndef")), "#include <cuda.h>\n#include <cublas_v2.h>\n");
    // The exported function's name starts with f, the name the fixture gave to the function being
    // built.
    EXPECT_NE(once.find("extern \"C\" int f_cuda_status(void) {"), std::string::npos);

    auto& registry = codegen::LibraryNodeDispatcherRegistry::instance();
    // The keys are spelled out instead of being built with key(), so a change to their form is
    // noticed here.
    for (const char* key : {"CUDAOffloading::", "DOT::CUBLASWithTransfers",
                            "DOT::CUBLASWithoutTransfers", "GEMM::CUBLASWithTransfers",
                            "GEMM::CUBLASWithoutTransfers"}) {
        EXPECT_TRUE(registry.get_library_node_dispatcher(key)) << key;
    }
    // A node of another class under a cuBLAS key is refused.
    auto& node = dot(with_transfers, BLAS_Precision::d);
    // A dot node is handed to the entry for products. The exception comes from calling the
    // factory, before dispatch_code could write a statement.
    EXPECT_THROW(registry.get_library_node_dispatcher("GEMM::CUBLASWithTransfers")(
                     extension, function, block.dataflow(), node),
                 std::bad_cast);
}

}  // namespace
}  // namespace velk::cuda
