/*
 * Checks how CUDA schedule properties are read from and written to text, and which C++ text the
 * error-checking helpers emit. Schedules are filled either directly, to allow malformed values, or
 * through the setters. The emitting helpers write into a PrettyPrinter whose whole content is
 * compared, so indentation and line order count. What they emit for a failed launch or cuBLAS call
 * depends on a debug switch, which each test sets before calling them.
 */
#include "targets/cuda/schedule_type_cuda.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/pretty_printer.h"
#include "support/expect_error.h"
#include "targets/cuda/cuda_debug_switch.h"
#include "targets/cuda/cuda_error_checking.h"

namespace velk::cuda {
namespace {

using structured_control_flow::ScheduleType;
using test_support::error_of;

// Writes straight into the property table, past the setters, so that a test can store text they
// would not produce.
ScheduleType with(std::initializer_list<std::pair<const char*, const char*>> properties) {
    ScheduleType schedule_type(ScheduleType_CUDA::value());
    for (const auto& [key, value] : properties) schedule_type.properties()[key] = value;
    return schedule_type;
}

std::string text(const symbolic::Expression& e) {
    return symcore::str(*e);
}

TEST(ScheduleTypeCUDATest, ReadsAxisBlockSizeAndSync) {
    struct Case {
        ScheduleType schedule;
        int dimension;
        std::string block_size;  // or the error
    };
    // Without a block_size the default follows the axis: 32, 8 and 4 for dimensions 0, 1 and 2. A
    // stored value replaces it, up to and including 1024.
    const Case cases[] = {
        {with({{"dimension", "0"}}), 0, "32"},
        {with({{"dimension", "1"}}), 1, "8"},
        {with({{"dimension", "2"}}), 2, "4"},
        {with({{"dimension", "2"}, {"block_size", "64"}}), 2, "64"},
        {with({{"dimension", "0"}, {"block_size", "1024"}}), 0, "1024"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScheduleType_CUDA::dimension(c.schedule), c.dimension);
        EXPECT_EQ(text(ScheduleType_CUDA::block_size(c.schedule)), c.block_size);
    }

    // Read whole, naming the property: a leading number does not make the rest harmless, and no
    // count reaches the launch that the device's block cannot hold.
    const std::string missing = "CUDA schedule property dimension is missing";
    EXPECT_EQ(error_of([] { (void)ScheduleType_CUDA::dimension(with({})); }), missing);
    // block_size also fails over a missing dimension, the property that selects its default.
    EXPECT_EQ(error_of([] { (void)ScheduleType_CUDA::block_size(with({})); }), missing);
    // A missing property throws std::out_of_range, whereas a malformed block size below throws
    // std::invalid_argument.
    EXPECT_THROW(ScheduleType_CUDA::dimension(with({})), std::out_of_range);
    // The text must match exactly: "01" and " 1x" are refused although a lenient number parser
    // would read 1 from both.
    for (const char* dimension : {" 1x", "3", "-1", "x", "99999999999", "01", ""}) {
        EXPECT_EQ(error_of([&] {
                      (void)ScheduleType_CUDA::dimension(with({{"dimension", dimension}}));
                  }),
                  std::string("CUDA schedule property dimension must be 0, 1 or 2: ") + dimension);
    }
    // std::stoi would take 32 from "32);junk", " 32" and "032". Here the error repeats the entire
    // text, so the bad value can be found.
    for (const char* size : {"32);junk", "-32", "0", "1025", "99999999999999999999", " 32", "032",
                             "N", ""}) {
        const ScheduleType schedule = with({{"dimension", "0"}, {"block_size", size}});
        EXPECT_THROW(ScheduleType_CUDA::block_size(schedule), std::invalid_argument);
        EXPECT_EQ(error_of([&] { (void)ScheduleType_CUDA::block_size(schedule); }),
                  std::string("CUDA schedule property block_size must be a positive integer up "
                              "to 1024: ") +
                      size);
    }

    // Unlike the numeric properties, this one does not throw here: when absent, or with a
    // different case or a trailing space, it reads as false.
    EXPECT_FALSE(ScheduleType_CUDA::nested_sync(with({})));
    for (const char* value : {"True", "1", "true "}) {
        EXPECT_FALSE(ScheduleType_CUDA::nested_sync(with({{"nested_sync", value}}))) << value;
    }
    EXPECT_TRUE(ScheduleType_CUDA::nested_sync(with({{"nested_sync", "true"}})));
}

TEST(ScheduleTypeCUDATest, SettersStoreText) {
    ScheduleType schedule_type(ScheduleType_CUDA::value());
    ScheduleType_CUDA::dimension(schedule_type, Y);
    // The second call replaces the first, so the table ends up with a single dimension, "2".
    ScheduleType_CUDA::dimension(schedule_type, Z);
    ScheduleType_CUDA::block_size(schedule_type, symbolic::integer(16));
    ScheduleType_CUDA::nested_sync(schedule_type, false);
    EXPECT_EQ(schedule_type.properties(),
              (std::unordered_map<std::string, std::string>{
                  {"dimension", "2"}, {"block_size", "16"}, {"nested_sync", "false"}}));
    ScheduleType_CUDA::nested_sync(schedule_type, true);
    EXPECT_TRUE(ScheduleType_CUDA::nested_sync(schedule_type));

    // A symbolic block size is stored but cannot be read back as a number.
    ScheduleType_CUDA::block_size(schedule_type, symbolic::symbol("N"));
    // Looked up in the table directly, because "N" is among the texts that the block_size getter
    // rejects.
    EXPECT_EQ(schedule_type.properties().at("block_size"), "N");
}

using DebugSwitch = test_support::CudaDebugSwitch;

// The value changes between iterations within one process, so a result cached at the first check
// would fail the later ones.
TEST(CUDAErrorCheckingTest, SwitchIsReadAtEveryCheck) {
    for (const char* on : {"TRUE", "True", "1", "true"}) {
        DebugSwitch set(on);
        EXPECT_TRUE(do_cuda_error_checking()) << on;
    }
    // The vector type is spelled out because a bare list mixing string literals with nullptr has
    // no single type to deduce. The null entry stands for an unset variable.
    for (const char* off : std::vector<const char*>{"yes", "0", "", " 1", nullptr}) {
        DebugSwitch set(off);
        EXPECT_FALSE(do_cuda_error_checking()) << (off ? off : "unset");
    }
}

TEST(CUDAErrorCheckingTest, StatusIsAlwaysKeptAndPrintedOnlyWhenSwitchedOn) {
    builder::StructuredVELKBuilder builder("f", FunctionType_CPU);
    codegen::CPPLanguageExtension extension(builder.subject(), "");
    // The status is stored only while it is still 0, so the first failure is the one kept and
    // later ones do not replace it.
    const std::string keep_launch =
        "        if (__tovan_device_status == 0) __tovan_device_status = (int)__tovan_launch_status;\n"
        "    }\n";
    const std::string print_launch =
        "        fprintf(stderr, \"CUDA error: %s File: %s, Line: %d\\n\", "
        "cudaGetErrorString(__tovan_launch_status), __FILE__, __LINE__);\n";
    const std::string test = "    if (__tovan_launch_status != cudaSuccess) {\n";
    {
        DebugSwitch set("0");
        codegen::PrettyPrinter stream(4);
        check_cuda_kernel_launch_errors(stream, extension);
        // With the switch off, the launch is followed by cudaGetLastError, which does not wait for
        // the kernel to finish.
        EXPECT_EQ(stream.str(), "    cudaError_t __tovan_launch_status = cudaGetLastError();\n" + test +
                                    keep_launch);
        codegen::PrettyPrinter cublas(0);
        cublas_error_checking(cublas, extension, "status_create");
        // cuBLAS codes are shifted by 1000 and CUDA codes are stored as they are, so the two stay
        // apart in one integer: cuBLAS status 7 is kept as 1007.
        EXPECT_EQ(cublas.str(),
                  "if (status_create != CUBLAS_STATUS_SUCCESS) {\n"
                  "    if (__tovan_device_status == 0) __tovan_device_status = 1000 + "
                  "(int)status_create;\n"
                  "}\n");
    }
    DebugSwitch set("1");
    codegen::PrettyPrinter stream(4);
    check_cuda_kernel_launch_errors(stream, extension);
    // With the switch on, cudaDeviceSynchronize waits for the kernel, so errors raised while it
    // runs are seen too. cudaGetLastError is then checked in the same way, and each failure is
    // printed before it is kept.
    EXPECT_EQ(stream.str(), "    cudaError_t __tovan_launch_status = cudaDeviceSynchronize();\n" + test +
                                print_launch + keep_launch +
                                "    __tovan_launch_status = cudaGetLastError();\n" + test + print_launch +
                                keep_launch);
    // Generated code reports an error through the status and must not end the process that called
    // it.
    EXPECT_EQ(stream.str().find("exit("), std::string::npos);

    // The second constructor argument is put in front of library calls, here giving ::fprintf.
    codegen::CPPLanguageExtension prefixed(builder.subject(), "::");
    codegen::PrettyPrinter prefixed_stream;
    cublas_error_checking(prefixed_stream, prefixed, "err");
    EXPECT_NE(prefixed_stream.str().find(
                  "    ::fprintf(stderr, \"CUBLAS error: %d File: %s, Line: %d\\n\", err, "
                  "__FILE__, __LINE__);"),
              std::string::npos);
}

TEST(CUDAErrorCheckingTest, StatusSupportIsGuardedAndNamedAfterTheFunction) {
    builder::StructuredVELKBuilder builder("saxpy", FunctionType_CPU);
    codegen::CPPLanguageExtension extension(builder.subject(), "");
    codegen::PrettyPrinter globals;
    cuda_status_support(globals, extension);
    // Emitted twice on purpose: the text repeats, but the #ifndef guard lets the compiler see just
    // one definition.
    cuda_status_support(globals, extension);
    // Reading the status also clears it: after a failure with code 5, saxpy_cuda_status returns 5
    // and then 0. Being thread_local, it shows a thread only its own failures.
    const std::string block =
        "#ifndef __TOVAN_CUDA_STATUS\n"
        "#define __TOVAN_CUDA_STATUS\n"
        "static thread_local int __tovan_device_status = 0;\n"
        "extern \"C\" int saxpy_cuda_status(void) {\n"
        "    int __tovan_status = __tovan_device_status;\n"
        "    __tovan_device_status = 0;\n"
        "    return __tovan_status;\n"
        "}\n"
        "#endif\n";
    EXPECT_EQ(globals.str(), block + block);

    // Whatever is written between open and close runs only while no error is kept, and is indented
    // one level deeper. The two calls have to be paired for the brace to close.
    codegen::PrettyPrinter step(4);
    open_cuda_step(step);
    step << "err = cudaFree(d);" << std::endl;
    close_cuda_step(step);
    EXPECT_EQ(step.str(),
              "    if (__tovan_device_status == 0) {\n        err = cudaFree(d);\n    }\n");
}

}  // namespace
}  // namespace velk::cuda
