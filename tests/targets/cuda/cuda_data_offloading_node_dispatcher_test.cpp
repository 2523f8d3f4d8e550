/*
 * Pins, string for string, the CUDA code emitted for nodes that allocate, copy or free a device
 * buffer. A test asks the fixture for a node, which lands in a new block of one shared function,
 * then has the dispatcher found in the registry print it and compares the text. The fixture
 * remembers just the newest block, so a node has to be printed before the next one is made. The
 * emitted code shares __tovan_device_status across steps: it holds the first failure, and
 * allocations and copies are skipped once it is nonzero, while frees still run.
 */
#include "targets/cuda/cuda_data_offloading_node_dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/pretty_printer.h"
#include "ir/structured_control_flow/block.h"
#include "support/expect_error.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/cuda/cuda_debug_switch.h"
#include "targets/cuda/register_cuda_plugin.h"
#include "targets/cuda/wired_offloading_node.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::cuda {
namespace {

namespace scf = structured_control_flow;
using offloading::BufferLifecycle;
using offloading::DataTransferDirection;
using test_support::CudaDebugSwitch;

constexpr auto D2H = DataTransferDirection::D2H;
constexpr auto NONE = DataTransferDirection::NONE;
constexpr auto H2D = DataTransferDirection::H2D;
constexpr auto FREE = BufferLifecycle::FREE;
constexpr auto NO_CHANGE = BufferLifecycle::NO_CHANGE;
constexpr auto ALLOC = BufferLifecycle::ALLOC;

// The status kept after a failed step, at the given indentation.
std::string kept(const std::string& indent, const std::string& status) {
    // The inner test keeps the first failure: if a copy fails and the free after it fails too, the
    // status still names the copy's error. Both levels of indentation come from the argument, so
    // the same text serves inside a guarded step ("    ") and at the top level ("").
    return indent + "if (" + status + " != cudaSuccess) {\n" + indent +
           "    if (__tovan_device_status == 0) __tovan_device_status = (int)" + status + ";\n" +
           indent + "}\n";
}

// void f(double* A, int64 N) with the device copy __tovan_cuda_A; each node in a block of its
// own, wired to A and the device copy as its connectors say.
struct OffloadingEmitterFixture : ::testing::Test {
    // Declaration order matters here: function refers to the builder's subject, and extension is
    // built from function, so each member needs the one above it to exist first.
    builder::StructuredVELKBuilder builder{"f", FunctionType_CPU};
    StructuredVELK& function = builder.subject();
    codegen::CPPLanguageExtension extension{function, ""};
    // Set through the pointer that node() passes on, and read by emitter(). It is null until the
    // first node is made.
    const scf::Block* last_block = nullptr;

    OffloadingEmitterFixture() {
        // Has to run before emitter() is called, which takes the dispatcher for the CUDA node from
        // the registry.
        register_cuda_plugin();
        const types::Pointer pointer{types::Scalar(types::PrimitiveType::Double)};
        builder.add_container("A", pointer, true);
        builder.add_container("N", types::Scalar(types::PrimitiveType::Int64), true);
        builder.add_container("__tovan_cuda_A", pointer);
    }

    // The default size is given as N*8 but is printed as 8*N, since expressions are put in a
    // canonical order. Expected strings must use the printed form.
    CUDADataOffloadingNode& node(DataTransferDirection direction, BufferLifecycle lifecycle,
                                 symbolic::Expression size = symbolic::parse("N*8"),
                                 symbolic::Expression offset = symbolic::zero()) {
        return test_support::add_wired_offloading_node(builder, direction, lifecycle, size,
                                                       symbolic::zero(), &last_block, offset);
    }

    // Looks the dispatcher up by node code and implementation type together, as generated code
    // would be chosen, instead of naming a dispatcher class. The node passed must be the last one
    // made, because the dataflow handed to the factory is that of last_block.
    std::unique_ptr<codegen::LibraryNodeDispatcher> emitter(const data_flow::LibraryNode& node) {
        auto factory =
            codegen::LibraryNodeDispatcherRegistry::instance().get_library_node_dispatcher(
                codegen::LibraryNodeDispatcherRegistry::key(node.code(),
                                                            node.implementation_type()));
        EXPECT_TRUE(factory);
        return factory(extension, function, last_block->dataflow(), node);
    }

    // The node's own statements; the globals it writes go to `globals` when given.
    std::string code_of(const data_flow::LibraryNode& node,
                        codegen::PrettyPrinter* globals = nullptr) {
        // A caller that passes no globals printer still needs one for dispatch_code, so a local
        // one takes the text and is dropped on return.
        codegen::PrettyPrinter main, own_globals;
        codegen::CodeSnippetFactory snippets;
        emitter(node)->dispatch_code(main, globals ? *globals : own_globals, snippets);
        return main.str();
    }
};

TEST_F(OffloadingEmitterFixture, EachStepRunsOnlyWhileNothingFailedAndFreesAlwaysRun) {
    // Unset for the whole test, because the switch adds fprintf lines to the code and the exact
    // comparisons would then depend on the environment of the run.
    CudaDebugSwitch off(nullptr);
    // The pointer is cleared before the guard, so it is null even when the allocation is skipped,
    // and again after a failed cudaMalloc, so a later cudaFree gets null and not a leftover value.
    const std::string alloc =
        "_dst = nullptr;\n"
        "if (__tovan_device_status == 0) {\n"
        "    __tovan_runtime_status = cudaMalloc(&_dst, 8*N);\n"
        "    if (__tovan_runtime_status != cudaSuccess) _dst = nullptr;\n" +
        kept("    ", "__tovan_runtime_status") + "}\n";
    // The copy has a guard of its own. After an allocation in the same node, a failed cudaMalloc
    // has already set the device status, so the copy into the null buffer is skipped.
    const std::string copy_in =
        "if (__tovan_device_status == 0) {\n"
        "    __tovan_runtime_status = cudaMemcpy(_dst, _src, 8*N, cudaMemcpyHostToDevice);\n" +
        kept("    ", "__tovan_runtime_status") + "}\n";
    const std::string copy_out =
        "if (__tovan_device_status == 0) {\n"
        "    __tovan_runtime_status = cudaMemcpy(_dst, _src, 8*N, cudaMemcpyDeviceToHost);\n" +
        kept("    ", "__tovan_runtime_status") + "}\n";
    struct Case {
        DataTransferDirection direction;
        BufferLifecycle lifecycle;
        std::string code;
    };
    // The table covers the seven combinations expected to give code; copy-in with free and
    // copy-out with allocation are absent, as validation refuses them. Frees stand outside the
    // guard, so the buffer is released even if the copy before it failed or was skipped.
    const Case cases[] = {
        {H2D, ALLOC, alloc + copy_in},
        {H2D, NO_CHANGE, copy_in},
        {D2H, FREE, copy_out + "__tovan_runtime_status = cudaFree(_src);\n" + kept("", "__tovan_runtime_status")},
        {D2H, NO_CHANGE, copy_out},
        {NONE, ALLOC,
         "_ret = nullptr;\n"
         "if (__tovan_device_status == 0) {\n"
         "    __tovan_runtime_status = cudaMalloc(&_ret, 8*N);\n"
         "    if (__tovan_runtime_status != cudaSuccess) _ret = nullptr;\n" +
             kept("    ", "__tovan_runtime_status") + "}\n"},
        {NONE, FREE, "__tovan_runtime_status = cudaFree(_ptr);\n" + kept("", "__tovan_runtime_status")},
        {NONE, NO_CHANGE, ""},
    };
    for (const Case& c : cases) {
        const auto& made = node(c.direction, c.lifecycle);
        // The status variable is declared for each combination, even for NONE with NO_CHANGE,
        // where nothing follows it.
        EXPECT_EQ(code_of(made), "cudaError_t __tovan_runtime_status;\n" + c.code) << made.toStr();
    }
}

// N rows of M doubles, of which the first is not touched: the buffer is still allocated through
// all N rows, and the copies move the rest, at the same place on both sides.
TEST_F(OffloadingEmitterFixture, CopiesStartAtTheOffset) {
    CudaDebugSwitch off(nullptr);
    // The length is the size less the offset: 8*N*M - 8*M, printed as 8*M*(-1 + N). With N = 4 and
    // M = 3 the buffer has 96 bytes, and 72 are copied from byte 24 on both sides. The cast to
    // char * makes the offset count bytes and not doubles.
    const std::string copy = "    __tovan_runtime_status = cudaMemcpy((char *)_dst + (8*M), (char *)_src + (8*M), "
                             "8*M*(-1 + N), ";
    struct Case {
        DataTransferDirection direction;
        BufferLifecycle lifecycle;
        std::string code;
    };
    // cudaMalloc gets the full 8*M*N and cudaFree the plain _src: the offset shifts the copy
    // alone, since a free needs the pointer that the allocation returned.
    const Case cases[] = {
        {H2D, ALLOC,
         "_dst = nullptr;\n"
         "if (__tovan_device_status == 0) {\n"
         "    __tovan_runtime_status = cudaMalloc(&_dst, 8*M*N);\n"
         "    if (__tovan_runtime_status != cudaSuccess) _dst = nullptr;\n" +
             kept("    ", "__tovan_runtime_status") + "}\nif (__tovan_device_status == 0) {\n" + copy +
             "cudaMemcpyHostToDevice);\n" + kept("    ", "__tovan_runtime_status") + "}\n"},
        {D2H, FREE,
         "if (__tovan_device_status == 0) {\n" + copy + "cudaMemcpyDeviceToHost);\n" +
             kept("    ", "__tovan_runtime_status") + "}\n__tovan_runtime_status = cudaFree(_src);\n" + kept("", "__tovan_runtime_status")},
    };
    for (const Case& c : cases) {
        const auto& made =
            node(c.direction, c.lifecycle, symbolic::parse("8*N*M"), symbolic::parse("8*M"));
        EXPECT_EQ(code_of(made), "cudaError_t __tovan_runtime_status;\n" + c.code) << made.toStr();
        // A transfer is measured by what it moves.
        EXPECT_EQ(emitter(made)->instrumentation_info().metrics(),
                  (codegen::InstrumentationInfo::Metrics{{"pcie_bytes", "8*M*(-1 + N)"}}));
    }
}

TEST_F(OffloadingEmitterFixture, DebugSwitchAddsMessagesButNeverEndsTheProcess) {
    CudaDebugSwitch on("TRUE");
    const auto& made = node(D2H, FREE);
    // With the switch on, a message is printed at each failure, before the status is kept. Control
    // then goes on as it does without the switch, so the free still runs after a failed copy.
    EXPECT_EQ(code_of(made),
              "cudaError_t __tovan_runtime_status;\n"
              "if (__tovan_device_status == 0) {\n"
              "    __tovan_runtime_status = cudaMemcpy(_dst, _src, 8*N, cudaMemcpyDeviceToHost);\n"
              "    if (__tovan_runtime_status != cudaSuccess) {\n"
              "        fprintf(stderr, \"CUDA error: %s File: %s, Line: %d\\n\", "
              "cudaGetErrorString(__tovan_runtime_status), __FILE__, __LINE__);\n"
              "        if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_runtime_status;\n"
              "    }\n"
              "}\n"
              "__tovan_runtime_status = cudaFree(_src);\n"
              "if (__tovan_runtime_status != cudaSuccess) {\n"
              "    fprintf(stderr, \"CUDA error: %s File: %s, Line: %d\\n\", "
              "cudaGetErrorString(__tovan_runtime_status), __FILE__, __LINE__);\n"
              "    if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_runtime_status;\n"
              "}\n");
}

// The frame loads the connectors from the containers and stores the output back, so a skipped
// allocation leaves the device copy null for the free that follows.
TEST_F(OffloadingEmitterFixture, FrameAndStatusQuery) {
    CudaDebugSwitch off(nullptr);
    const auto& made = node(H2D, ALLOC);
    codegen::PrettyPrinter main, globals;
    codegen::CodeSnippetFactory snippets;
    // dispatch writes the whole frame around the node, whereas code_of takes just the inner
    // statements from dispatch_code.
    emitter(made)->dispatch(main, globals, snippets);
    const std::string text = main.str();
    // Text up to the first cudaError_t is the frame's opening; the four spaces at its end are the
    // indentation of that declaration.
    EXPECT_EQ(text.substr(0, text.find("cudaError_t")),
              "{\n"
              "    double *_src = (reinterpret_cast<double *>(A));\n"
              "    double *_dst = (reinterpret_cast<double *>(__tovan_cuda_A));\n\n    ");
    // The last blank line parts the node's statements from the store, so this tail shows that the
    // store comes after them and is not under any status guard.
    EXPECT_EQ(text.substr(text.rfind("\n\n")), "\n\n    __tovan_cuda_A = _dst;\n}\n");
    // The status query is written to the globals, outside the body of f, and its name is built
    // from the function's name.
    EXPECT_NE(globals.str().find("extern \"C\" int f_cuda_status(void) {"), std::string::npos);
}

TEST_F(OffloadingEmitterFixture, InstrumentationRecordsTransfers) {
    const auto& in = node(H2D, ALLOC);
    auto h2d = emitter(in)->instrumentation_info();
    EXPECT_EQ(h2d.element_id(), in.element_id());
    EXPECT_EQ(h2d.element_type().value(), "h2d_transfer");
    EXPECT_EQ(h2d.target_type().value(), "CUDA");
    EXPECT_EQ(h2d.loop_info().loopnest_index, -1);
    EXPECT_EQ(h2d.metrics(), (codegen::InstrumentationInfo::Metrics{{"pcie_bytes", "8*N"}}));
    // The nested call is fine for last_block: the node is made as the argument, before the body of
    // emitter reads the pointer.
    EXPECT_EQ(emitter(node(D2H, FREE))->instrumentation_info().element_type().value(),
              "d2h_transfer");
    // A node without a copy moves nothing over the bus, so it is recorded as neither transfer kind
    // and has no byte count.
    const auto free_only = emitter(node(NONE, FREE))->instrumentation_info();
    EXPECT_EQ(free_only.element_type().value(), "unknown");
    EXPECT_EQ(free_only.target_type().value(), "SEQUENTIAL");
    EXPECT_TRUE(free_only.metrics().empty());
}

// A node read from a document may lack the size that an allocation or copy is written with.
TEST_F(OffloadingEmitterFixture, AllocationOrCopyWithoutSizeIsRefused) {
    // One pair copies without allocating and the other allocates without copying, so each of the
    // two needs is tested alone.
    for (const auto& [direction, lifecycle] :
         {std::pair{H2D, NO_CHANGE}, std::pair{NONE, ALLOC}}) {
        // A null size is accepted when the node is made; the refusal comes when its code is asked
        // for.
        const auto& made = node(direction, lifecycle, symbolic::Expression());
        test_support::expect_invalid(
            [&] { code_of(made); },
            "DataOffloadingNode: A node that allocates or copies needs a size");
    }
    // cudaFree takes just the pointer, so a free without a size is still written.
    EXPECT_EQ(code_of(node(NONE, FREE, symbolic::Expression())),
              "cudaError_t __tovan_runtime_status;\n__tovan_runtime_status = cudaFree(_ptr);\n" + kept("", "__tovan_runtime_status"));
}

}  // namespace
}  // namespace velk::cuda
