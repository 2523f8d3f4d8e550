/*
 * Schedules maps as CUDA kernels by hand, generates code for the whole function and compares the
 * text of the launch in the host source and of the kernel in its own .cu snippet. The fixture
 * supplies sizes, a scalar and two device pointers; a test adds its maps first and then calls
 * files(), directly or through kernel_file() or generation_error(), because files() appends host
 * statements before generating. Other tests collect the error messages for nests that cannot
 * become a kernel, ask the dispatcher directly about axes, extents and block sizes, and look the
 * emitter up in the registry.
 */
#include "targets/cuda/cuda_map_dispatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/loop_fixture.h"
#include "codegen/dispatchers/map_dispatcher_registry.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/generated_code.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "support/expect_error.h"
#include "targets/cuda/cuda_debug_switch.h"
#include "targets/cuda/register_cuda_plugin.h"
#include "targets/cuda/schedule_type_cuda.h"

namespace velk::cuda {
namespace {

using namespace test_support;

// Returns the text from the first marker through the second, both included. The search for the
// second starts behind the first, so the two may share characters without matching the same spot.
// A missing marker comes back as a message naming it, which then shows up in the failed
// comparison.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const auto begin = text.find(from);
    if (begin == std::string::npos) return "<" + from + " not found>";
    const auto end = text.find(to, begin + from.size());
    if (end == std::string::npos) return "<" + to + " not found>";
    return text.substr(begin, end + to.size() - begin);
}

// Maps scheduled "CUDA" by hand, over device copies named as the CUDA transformation names them.
struct Kernels : LoopFixture {
    Kernels() {
        for (const char* name : {"M", "K"}) size(name);
        builder.add_container("a", f64(), true);
        // The storage type is what lets these pointers be kernel arguments; the host array A is
        // refused as one further down.
        for (const char* name : {"__tovan_cuda_C", "__tovan_cuda_A"}) {
            types::Pointer device(f64());
            device.storage_type(types::StorageType("NV_Generic"));
            builder.add_container(name, device);
        }
    }

    // The condition has the form indvar < bound. An empty update means a step of one, so "i" gives
    // "i + 1"; init and update are open to change so that tests can build maps the emitter must
    // refuse.
    scf::Map& cuda_map(scf::Sequence& parent, const std::string& indvar, const std::string& bound,
                       CUDADimension dimension, const std::string& init = "0",
                       const std::string& update = "") {
        scf::ScheduleType schedule(ScheduleType_CUDA::value());
        ScheduleType_CUDA::dimension(schedule, dimension);
        return builder.add_map(parent, s(indvar), lt(indvar, bound), symbolic::parse(init),
                               symbolic::parse(update.empty() ? indvar + " + 1" : update),
                               schedule);
    }

    // Edits a copy of the schedule and hands it back through the builder, leaving the other
    // properties, such as the dimension, as they were.
    void set(scf::Map& map, const std::string& key, const std::string& value) {
        scf::ScheduleType schedule = map.schedule_type();
        schedule.properties()[key] = value;
        builder.update_schedule_type(map, schedule);
    }

    // The device copies stand for buffers the host also uses (its transfers), which makes them
    // arguments of the kernel's region.
    GeneratedFiles files() {
        // These blocks are appended to the root on each call, so a test that generates twice has
        // them twice. That adds host statements but leaves the kernels' bodies alone.
        copy(root, "x", "__tovan_cuda_A[0]");
        copy(root, "y", "__tovan_cuda_C[0]");
        return generate_files(function);
    }
    // A missing snippet yields a marker text instead of an exception, so that a search in the
    // result fails and the printed kernel tells why.
    std::string kernel_file(scf::Map& map) {
        const GeneratedFiles generated = files();
        const auto it = generated.snippets.find(snippet_name(map));
        return it == generated.snippets.end() ? "<no kernel file>" : it->second;
    }
    // The kernel's own name carries the reserved prefix; its file does not.
    std::string kernel_name(const scf::Map& map) const {
        // For element 12 of the function f this gives __tovan_kernel_f_12, and the file is
        // kernel_f_12.cu.
        return "__tovan_kernel_f_" + std::to_string(map.element_id());
    }
    std::string snippet_name(const scf::Map& map) const {
        return "kernel_f_" + std::to_string(map.element_id()) + ".cu";
    }
    // Generates only for the exception's text; the generated files are dropped.
    std::string generation_error() {
        return error_of([&] { files(); });
    }

    // The id an expected message names in place of "@".
    std::uint64_t named = 0;
};

// Kernels is kept apart from the gtest base, which is abstract, so that a test can also create
// fresh Kernels objects of its own, one for each case.
struct CUDAMapDispatcherTest : Kernels, ::testing::Test {};

// for i < N (X) / for j < M (Y) / for k < K (Z): C[(i*M + j)*K + k] = x
TEST_F(CUDAMapDispatcherTest, ThreeAxisKernel) {
    scf::Map& outer = cuda_map(root, "i", "N", X);
    scf::Map& middle = cuda_map(outer.root(), "j", "M", Y);
    scf::Map& inner = cuda_map(middle.root(), "k", "K", Z);
    copy(inner.root(), "__tovan_cuda_C[i*M*K + j*K + k]", "a");
    const GeneratedFiles generated = files();
    // The grid is a rounded-up division: N = 100 gives (31 + 100) / 32 = 4 blocks, and N = 0 gives
    // 0, which the maximum lifts to 1 because a launch needs at least one block. M = 1000000 would
    // need 125000 blocks of 8 in Y and is cut to 65535, which gives 524280 threads; the kernel's
    // loop over j has to cover the rest. X has no such loop and therefore no cap.
    const std::string name = kernel_name(outer);

    // Grid sizes of at least one block; Y and Z capped, their maps striding over the rest.
    EXPECT_NE(generated.source.find(
                  "    if (__tovan_device_status == 0) {\n"
                  "        " + name + "<<<dim3((int)(__tovan_max(1, ((31 + N) / (32)))), "
                  "(int)(__tovan_min(65535, __tovan_max(1, ((7 + M) / (8))))), "
                  "(int)(__tovan_min(65535, __tovan_max(1, ((3 + K) / (4)))))), "
                  "dim3((int)(32), (int)(8), (int)(4))>>>(K, M, N, __tovan_cuda_C, a);\n"
                  "        cudaError_t __tovan_launch_status = cudaGetLastError();\n"
                  "        if (__tovan_launch_status != cudaSuccess) {\n"
                  "            if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_launch_status;\n"
                  "        }\n"
                  "    }\n"),
              std::string::npos)
        << generated.source;
    // Launch, declaration and definition must list the parameters in the same order, since
    // arguments are matched by position. Byte order puts capitals before the underscore and the
    // underscore before small letters, hence K, M, N, the device pointer and then a.
    EXPECT_NE(generated.source.find("#include <cstdio>\n__global__ void " + name +
                                    "(int64_t K, int64_t M, int64_t N, double *__tovan_cuda_C, "
                                    "double a);\n"),
              std::string::npos)
        << generated.source;
    EXPECT_NE(generated.source.find("extern \"C\" int f_cuda_status(void) {"), std::string::npos);
    // The maps j and k become part of the outer map's kernel and get no files of their own.
    EXPECT_EQ(generated.snippets.size(), 1u);
    // A thread's position is its block's offset plus its place in the block: block 2, thread 5
    // with 32 threads per block gives i = 69. The cast to long long comes before the
    // multiplication, so the product is not formed in 32 bits. In Y and Z the position is just the
    // first iteration; each further one lies a whole grid away, so with 65535 blocks of 8 the
    // thread at j = 3 goes on to 524283. Threads past the bound run no iteration.
    EXPECT_EQ(generated.snippets.at(snippet_name(outer)),
              "#include \"f.h\"\n"
              "\n"
              "__global__ void " + name + "(int64_t K, int64_t M, int64_t N, double *__tovan_cuda_C, "
              "double a){\n"
              "    int __tovan_kernel_thread_idx_x = threadIdx.x;\n"
              "    long long __tovan_kernel_indvar_x = (long long)blockIdx.x * blockDim.x + threadIdx.x;\n"
              "    int __tovan_kernel_thread_idx_y = threadIdx.y;\n"
              "    long long __tovan_kernel_indvar_y = (long long)blockIdx.y * blockDim.y + threadIdx.y;\n"
              "    int __tovan_kernel_thread_idx_z = threadIdx.z;\n"
              "    long long __tovan_kernel_indvar_z = (long long)blockIdx.z * blockDim.z + threadIdx.z;\n"
              "    long long i = __tovan_kernel_indvar_x;\n"
              "    long long j = __tovan_kernel_indvar_y;\n"
              "    long long k = __tovan_kernel_indvar_z;\n"
              "    if (i < N) {\n"
              "            for (j = __tovan_kernel_indvar_y; j < M; j += (long long)gridDim.y * blockDim.y) {\n"
              "                    for (k = __tovan_kernel_indvar_z; k < K; k += (long long)gridDim.z * blockDim.z) {\n"
              "                            {\n"
              "                                double _in = a;\n"
              "                                double _out;\n"
              "\n"
              "                                _out = _in;\n"
              "\n"
              "                                (reinterpret_cast<double *>(__tovan_cuda_C))[k + K*M*i + K*j] = _out;\n"
              "                            }\n"
              "                    }\n"
              "            }\n"
              "    }\n"
              "}\n"
              "\n");
}

// With the switch on, the launch synchronises and both tests print before keeping the status.
TEST_F(CUDAMapDispatcherTest, LaunchChecksWithTheDebugSwitch) {
    scf::Map& map = cuda_map(root, "i", "N", X);
    copy(map.root(), "__tovan_cuda_C[i]", "a");
    // The switch has to be set before files(), because the checks are chosen while the source is
    // generated.
    const CudaDebugSwitch on("1");
    const std::string source = files().source;
    const std::string message = "fprintf(stderr, \"CUDA error: %s File: %s, Line: %d\\n\", "
                                "cudaGetErrorString(__tovan_launch_status), __FILE__, __LINE__);\n";
    // A launch returns before the kernel has finished, so waiting for the device brings up errors
    // from its execution, and the second query picks up what is still pending. The status variable
    // is declared once and then reused. Since __tovan_device_status is written only while it is 0,
    // the first failure is the one that is kept.
    EXPECT_NE(source.find(">>>(N, __tovan_cuda_C, a);\n"
                          "        cudaError_t __tovan_launch_status = cudaDeviceSynchronize();\n"
                          "        if (__tovan_launch_status != cudaSuccess) {\n"
                          "            " + message +
                          "            if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_launch_status;\n"
                          "        }\n"
                          "        __tovan_launch_status = cudaGetLastError();\n"
                          "        if (__tovan_launch_status != cudaSuccess) {\n"
                          "            " + message +
                          "            if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_launch_status;\n"
                          "        }\n"
                          "    }\n"),
              std::string::npos)
        << source;
    // A failed launch is recorded in the status and does not end the process.
    EXPECT_EQ(source.find("exit("), std::string::npos);
}

// A temporary array of each thread: allocated after the guard opens and released before it closes,
// so a thread outside the bound neither allocates nor leaks; a failed device allocation traps.
TEST_F(CUDAMapDispatcherTest, KernelLocalsLiveInsideTheGuard) {
    // Managed allocation and managed release make the kernel responsible for both ends of the
    // buffer's life. The size is in bytes: K = 10 gives 80, room for ten doubles.
    types::Pointer heap(f64());
    heap.storage_type(types::StorageType("CPU_Heap", symbolic::parse("8*K"),
                                         types::AllocationType_Managed,
                                         types::AllocationType_Managed));
    builder.add_container("tmp", heap);
    builder.add_container("t", f64());
    // This pointer has no storage type; its name alone carries the prefix of a device copy.
    types::Pointer device_local(f64());
    builder.add_container("__tovan_cuda_tmp", device_local);
    scf::Map& map = cuda_map(root, "i", "N", X);
    copy(map.root(), "tmp[0]", "a");
    // Neither t nor tmp is used outside the map, so they are declared in the kernel instead of
    // being passed to it.
    copy(map.root(), "t", "tmp[0]");
    copy(map.root(), "__tovan_cuda_tmp[0]", "a");
    copy(map.root(), "__tovan_cuda_C[i]", "t");
    const std::string kernel = kernel_file(map);
    const std::string head = between(kernel, "long long i = __tovan_kernel_indvar_x;\n", "if (i < N) {\n");
    // Both markers are part of the result, so this also proves that nothing but the two
    // declarations stands between the induction variable and the guard.
    EXPECT_EQ(head,
              "long long i = __tovan_kernel_indvar_x;\n"
              "    double t;\n"
              "    double *tmp;\n"
              "    if (i < N) {\n") << kernel;
    EXPECT_NE(kernel.find("    if (i < N) {\n"
                          "        tmp = reinterpret_cast<double *>(malloc(8*K));\n"
                          "        if (tmp == nullptr) __trap();\n"),
              std::string::npos)
        << kernel;
    // The release is the last statement inside the guard, after the body's final use of the
    // buffer.
    EXPECT_NE(kernel.find("        free(tmp);\n"
                          "    }\n"
                          "}\n"),
              std::string::npos)
        << kernel;
    // A declaration would end in the name and a semicolon, and none is emitted for the pointer
    // with the device prefix.
    EXPECT_EQ(kernel.find("__tovan_cuda_tmp;"), std::string::npos) << kernel;
    EXPECT_EQ(kernel.find("__tovan_cuda_tmp ="), kernel.find("__tovan_cuda_tmp = "));
}

// Parameters in byte order, device copies among them; no "NV_Symbol" container; a map marked to
// run without guard gets none.
TEST_F(CUDAMapDispatcherTest, ParametersArgumentsAndGuards) {
    // The lower-case n sorts behind the underscore while N sorts before it, so the two sizes end
    // up on either side of the device pointers.
    size("n");
    types::Scalar symbol_storage(types::PrimitiveType::Int64);
    symbol_storage.storage_type(types::StorageType("NV_Symbol"));
    builder.add_container("sym", symbol_storage);
    // With this read, sym is used by the host as well as by the kernel, which would otherwise make
    // it an argument. Its absence from the lists below is thus due to its storage type.
    copy(root, "z", "sym");
    scf::Map& map = cuda_map(root, "i", "N", X);
    set(map, "nested_sync", "true");
    copy(map.root(), "__tovan_cuda_A[i]", "n");
    copy(map.root(), "__tovan_cuda_C[i]", "sym");
    const GeneratedFiles generated = files();
    const std::string name = kernel_name(map);
    EXPECT_NE(generated.source.find(name + "<<<dim3("), std::string::npos) << generated.source;
    EXPECT_NE(generated.source.find(">>>(N, __tovan_cuda_A, __tovan_cuda_C, n);"),
              std::string::npos)
        << generated.source;
    EXPECT_NE(generated.source.find("__global__ void " + name +
                                    "(int64_t N, double *__tovan_cuda_A, double *__tovan_cuda_C, "
                                    "int64_t n);"),
              std::string::npos)
        << generated.source;
    const std::string kernel = generated.snippets.at(snippet_name(map));
    EXPECT_EQ(kernel.find("if (i <"), std::string::npos) << kernel;
    // The body follows the induction variable directly, so threads whose i is N or more run it
    // too. With N = 40 the grid has two blocks, and the threads 40 to 63 are among them.
    EXPECT_NE(kernel.find("    long long i = __tovan_kernel_indvar_x;\n        {"), std::string::npos)
        << kernel;

    // "TRUE" is not "true": the guard stays.
    set(map, "nested_sync", "TRUE");
    // The same map is generated a second time, now with the changed property.
    EXPECT_NE(kernel_file(map).find("    if (i < N) {\n"), std::string::npos);
}

TEST_F(CUDAMapDispatcherTest, AKernelWithoutArguments) {
    builder.add_container("w", f64());
    // The bound is a constant, so no size has to be passed and the grid folds to a number: (31 +
    // 8) / 32 = 1. The axes without a map get one block of one thread.
    scf::Map& map = cuda_map(root, "i", "8", X);
    builder.add_container("w2", f64());
    // Both scalars are used only inside the map, which makes them locals and leaves the parameter
    // list empty.
    copy(map.root(), "w", "w2");
    const GeneratedFiles generated = files();
    EXPECT_NE(generated.source.find(kernel_name(map) + "<<<dim3((int)(1), (int)(1), (int)(1)), "
                                                       "dim3((int)(32), (int)(1), (int)(1))>>>();"),
              std::string::npos)
        << generated.source;
    EXPECT_NE(generated.source.find("__global__ void " + kernel_name(map) + "();"),
              std::string::npos);
}

TEST_F(CUDAMapDispatcherTest, NestsTheEmitterRefuses) {
    struct Case {
        const char* name;
        std::function<void(Kernels&)> build;
        std::string message;
    };
    // The element ID is known only once the case has been built, so "@" holds its place until the
    // loop below fills it in.
    const std::string beside =
        "Nested map with element ID @ takes a CUDA axis but is not the whole body of a CUDA map";
    const std::vector<Case> cases = {
        {"a host array", [](Kernels& t) {
             auto& map = t.cuda_map(t.root, "i", "N", X);
             t.copy(map.root(), "A[i]", "a");
         }, "Argument A is not a scalar or device pointer"},
        {"axis 3", [](Kernels& t) {
             auto& map = t.cuda_map(t.root, "i", "N", static_cast<CUDADimension>(3));
             // The block size is given by hand, and the error that comes out is still the one
             // about the dimension.
             t.set(map, "block_size", "32");
             t.copy(map.root(), "__tovan_cuda_A[i]", "a");
         }, "CUDA schedule property dimension must be 0, 1 or 2: 3"},
        {"Y in Y", [](Kernels& t) {
             // Two maps on one axis, one inside the other, would both take their position from the
             // same thread index, so j and k could not vary independently.
             auto& outer = t.cuda_map(t.root, "i", "N", X);
             auto& middle = t.cuda_map(outer.root(), "j", "M", Y);
             auto& inner = t.cuda_map(middle.root(), "k", "K", Y);
             t.copy(inner.root(), "__tovan_cuda_A[i]", "a");
         }, "Nested map in CUDA kernel has repeated Y dimension"},
        {"an OpenMP map inside", [](Kernels& t) {
             auto& outer = t.cuda_map(t.root, "i", "N", X);
             auto& inner = t.builder.add_map(outer.root(), s("j"), lt("j", "M"), n(0),
                                             symbolic::parse("j + 1"),
                                             scf::ScheduleType("CPU_PARALLEL"));
             t.copy(inner.root(), "__tovan_cuda_A[i]", "a");
         }, "Nested map in CUDA kernel not CUDA or Sequential"},
        {"a start of 1", [](Kernels& t) {
             // The induction variable is set straight from the thread's position, which counts
             // from 0 in steps of 1. A map with another start or step would run the wrong
             // iterations.
             auto& map = t.cuda_map(t.root, "i", "N", X, "1");
             t.copy(map.root(), "__tovan_cuda_A[i]", "a");
         }, "Init is not zero"},
        {"a step of 2", [](Kernels& t) {
             auto& map = t.cuda_map(t.root, "i", "N", X, "0", "i + 2");
             t.copy(map.root(), "__tovan_cuda_A[i]", "a");
         }, "Stride is not one"},
        // Every Y thread would run the statement: a racy repeated update of A[i].
        {"a statement beside the Y map", [](Kernels& t) {
             auto& outer = t.cuda_map(t.root, "i", "N", X);
             // This statement belongs to X alone, but the launch starts threads for X times Y, and
             // each of them would pass through it.
             t.copy(outer.root(), "__tovan_cuda_A[i]", "__tovan_cuda_A[i]");
             auto& inner = t.cuda_map(outer.root(), "j", "M", Y);
             t.copy(inner.root(), "__tovan_cuda_C[i*M + j]", "a");
             t.named = inner.element_id();
         }, beside},
        {"a sequential map between X and Y", [](Kernels& t) {
             // The direct parent of the Y map is the sequential map here and not a CUDA map, so it
             // is refused with the same message as a map that has a statement beside it.
             auto& outer = t.cuda_map(t.root, "i", "N", X);
             auto& between = t.map(outer.root(), "k", "K");
             auto& inner = t.cuda_map(between.root(), "j", "M", Y);
             t.copy(inner.root(), "__tovan_cuda_C[i*M + j]", "a");
             t.named = inner.element_id();
         }, beside},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps the maps of a refused nest out of the next function.
        Kernels t;
        c.build(t);
        std::string message = c.message;
        if (const auto at = message.find('@'); at != std::string::npos) {
            message.replace(at, 1, std::to_string(t.named));
        }
        // Messages are compared in full, so a case that fails for another reason than the intended
        // one is noticed.
        EXPECT_EQ(t.generation_error(), message) << c.name;
    }
}

// The kernel-nest questions on nests the scheduler does not make: sibling maps on one axis, a
// sequential map between two CUDA maps, a kernel inside a host loop.
TEST_F(CUDAMapDispatcherTest, NestQuestions) {
    // The nest is k on the host, then i on X, which holds the siblings j and j2 on Y; below j2
    // come the sequential j3 and finally k2 on Z.
    auto& host_loop = loop(root, "k", "K");
    auto& kernel = cuda_map(host_loop.root(), "i", "N", X);
    auto& first = cuda_map(kernel.root(), "j", "M", Y);
    copy(first.root(), "__tovan_cuda_A[j]", "a");
    builder.add_container("j2", i64());
    auto& second = cuda_map(kernel.root(), "j2", "N", Y);
    set(second, "block_size", "16");
    auto& sequential = map(second.root(), "j3", "M");
    builder.add_container("j3", i64());
    auto& inner = cuda_map(sequential.root(), "k2", "K", Z);
    builder.add_container("k2", i64());
    copy(inner.root(), "__tovan_cuda_C[k2]", "a");

    analysis::AnalysisManager manager(function);
    codegen::CPPLanguageExtension extension(function, "");
    auto instrumentation = codegen::InstrumentationPlan::none(function);
    auto capture = codegen::ArgCapturePlan::none(function);
    // Dispatchers made here refer to the same extension, analysis manager and plans, which
    // therefore have to outlive them.
    const auto dispatcher = [&](scf::Map& map) {
        return CUDAMapDispatcher(extension, function, manager, map, *instrumentation, *capture);
    };
    // The loop over k does not count, since it is no CUDA map. For the inner map the search must
    // pass the sequential j3 to reach the CUDA maps above it.
    EXPECT_TRUE(dispatcher(kernel).is_outermost_cuda_map(manager));
    EXPECT_FALSE(dispatcher(inner).is_outermost_cuda_map(manager));
    auto outer = dispatcher(kernel);
    const auto names = [](const symbolic::SymbolSet& set) {
        std::vector<std::string> result;
        for (const auto& symbol : set) result.push_back(symbol->get_name());
        return result;
    };
    EXPECT_EQ(names(outer.get_indvars(manager, X)), std::vector<std::string>{"i"});
    // Both siblings are collected for the axis, although just one of them will provide its size.
    EXPECT_EQ(names(outer.get_indvars(manager, Y)), (std::vector<std::string>{"j", "j2"}));
    EXPECT_EQ(names(outer.get_indvars(manager, Z)), std::vector<std::string>{"k2"});
    EXPECT_EQ(text(outer.find_nested_cuda_iterations(manager, X)), "N");
    EXPECT_EQ(text(outer.find_nested_cuda_blocksize(manager, X)), "32");
    // The first sibling the walk meets gives its axis's size.
    EXPECT_EQ(text(outer.find_nested_cuda_iterations(manager, Y)), "M");
    // This is the size of j; the 16 set on j2 is not taken into account.
    EXPECT_EQ(text(outer.find_nested_cuda_blocksize(manager, Y)), "8");
    EXPECT_EQ(text(outer.find_nested_cuda_blocksize(manager, Z)), "4");
    // The questions look at the map itself and downwards, never up. Asked from j, the enclosing X
    // map is out of sight, and an axis that is not found counts as 1, which leaves products and
    // grid sizes unchanged.
    auto lone = dispatcher(first);
    EXPECT_EQ(text(lone.find_nested_cuda_iterations(manager, Z)), "1");
    EXPECT_EQ(text(lone.find_nested_cuda_blocksize(manager, X)), "1");
}

TEST(CUDARegistration, TheMapEmitterIsRegisteredUnderCUDA) {
    // The registry is a single shared instance, so registration has to come before the lookup.
    register_cuda_plugin();
    EXPECT_TRUE(static_cast<bool>(
        codegen::MapDispatcherRegistry::instance().get_map_dispatcher("CUDA")));
}

}  // namespace
}  // namespace velk::cuda
