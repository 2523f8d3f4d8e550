/*
 * Records regions through the capture runtime and reads the files back from disk. A recording runs
 * from init through enter, then raw or omit for the arguments, to end; enter tells whether this
 * execution is recorded. Its files land under the capture folder by function name, region and
 * execution number. read_capture rebuilds a Capture from the manifest there, and the tests compare
 * it byte for byte with the values passed in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime_test_support.h"
#include "tovan_rtl/tovan_rtl.h"

// C linkage keeps the name unmangled for the linker. The first test expects this function to
// record region 12, with x as argument 0 and n as argument 1.
extern "C" void tovan_rtl_c_generated_region(double* x, int64_t n, __tovan_capture_t* context);

namespace velk::test_support {
namespace {

namespace fs = std::filesystem;

// One capture read back through its manifest, as a replay tool would.
struct Capture {
    std::string function;
    unsigned long long region = 0, execution = 0;
    struct Arg {
        int primitive_type;
        long long size;
        std::string bytes;
    };
    // An array that is both read and written has two entries, such as {0, "in"} and {0, "out"}.
    std::map<std::pair<int, std::string>, Arg> args;  // (index, "in" | "out")
    std::map<int, std::string> omitted;               // index, reason
};

Capture read_capture(const fs::path& folder) {
    Capture capture;
    const auto lines = lines_of(read_file(folder / "manifest.txt"));
    EXPECT_GE(lines.size(), 4u);
    // EXPECT_GE does not stop the function, and ASSERT cannot be used where a value is returned,
    // so this return protects lines[0].
    if (lines.size() < 4) return capture;
    EXPECT_EQ(lines[0], "quillon-capture 1");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string key;
        in >> key;
        if (key == "function") {
            in >> capture.function;
        } else if (key == "region") {
            in >> capture.region;
        } else if (key == "execution") {
            in >> capture.execution;
        } else if (key == "arg") {
            int index = 0;
            std::string direction, file;
            // Three doubles give a line like "arg 0 in 15 24" followed by the file name: index,
            // direction, type, size in bytes.
            Capture::Arg arg{};
            in >> index >> direction >> arg.primitive_type >> arg.size >> file;
            arg.bytes = read_file(folder / file);
            // The size in the manifest must match the file, which catches a file cut short.
            EXPECT_EQ(arg.bytes.size(), static_cast<size_t>(arg.size)) << file;
            capture.args[{index, direction}] = arg;
        } else if (key == "omit") {
            int index = 0;
            std::string reason;
            in >> index >> std::ws;
            // The reason may contain spaces, so the rest of the line is taken whole after the
            // leading blanks are skipped.
            std::getline(in, reason);
            capture.omitted[index] = reason;
        } else {
            // An unknown word fails the test, so a new kind of manifest line has to be handled
            // here too.
            ADD_FAILURE() << "unexpected manifest line " << lines[i];
        }
    }
    return capture;
}

// Gives the object's raw bytes, so doubles are compared exactly. T must be trivially copyable for
// that to make sense.
template <class T>
std::string bytes_of(const T* data, size_t count) {
    return std::string(reinterpret_cast<const char*>(data), count * sizeof(T));
}

TEST(Capture, RegionWrittenAndReadBack) {
    TempFolder folder;
    // An earlier process's leftovers in the same execution folder must not survive.
    const fs::path exec0 = folder.path() / "axpy" / "region_12" / "exec_0";
    fs::create_directories(exec0);
    // The region has no argument 7, so nothing would overwrite this file; it goes away only if the
    // folder is cleared.
    std::ofstream(exec0 / "arg_7.in.bin") << "stale";

    __tovan_capture_t* ctx = __tovan_capture_init("axpy", folder.path().c_str());
    double x[3] = {1.5, -2, 4};
    tovan_rtl_c_generated_region(x, 3, ctx);
    // The region changes x in place, so the input values need a copy of their own.
    const double in[3] = {1.5, -2, 4};
    const int64_t n = 3;

    EXPECT_FALSE(fs::exists(exec0 / "arg_7.in.bin"));
    const Capture c = read_capture(exec0);
    EXPECT_EQ(c.function, "axpy");
    EXPECT_EQ(c.region, 12u);
    EXPECT_EQ(c.execution, 0u);
    // x in, x out and n in; n is passed by value and has no output.
    ASSERT_EQ(c.args.size(), 3u);
    const auto& x_in = c.args.at({0, "in"});
    EXPECT_EQ(x_in.primitive_type, 15);
    EXPECT_EQ(x_in.bytes, bytes_of(in, 3));
    const auto& n_in = c.args.at({1, "in"});
    EXPECT_EQ(n_in.primitive_type, 5);
    EXPECT_EQ(n_in.bytes, bytes_of(&n, 1));
    EXPECT_EQ(c.args.at({0, "out"}).bytes, bytes_of(x, 3));  // the doubled values

    // A second execution is past the default limit of one: not recorded, no folder.
    tovan_rtl_c_generated_region(x, 3, ctx);
    EXPECT_FALSE(fs::exists(exec0.parent_path() / "exec_1"));
}

TEST(Capture, OmittedArgumentsAreNamedInTheManifest) {
    TempFolder folder;
    __tovan_capture_t* ctx = __tovan_capture_init("g", folder.path().c_str());
    const double value = 2.5;
    ASSERT_TRUE(__tovan_capture_enter(ctx, 3));
    __tovan_capture_raw(ctx, 1, &value, sizeof value, 15, false, 3);
    // The line break has to become a space, or the reason would spill onto a second manifest line.
    __tovan_capture_omit(ctx, 0, "extent of x\nnot known", 3);
    // Argument 0 already has a reason. The first one stands, as the map compared below shows.
    __tovan_capture_omit(ctx, 0, "named twice", 3);
    __tovan_capture_end(ctx);
    const Capture c = read_capture(folder.path() / "g" / "region_3" / "exec_0");
    ASSERT_EQ(c.args.size(), 1u);
    EXPECT_EQ(c.args.at({1, "in"}).bytes, bytes_of(&value, 1));
    EXPECT_EQ(c.omitted, (std::map<int, std::string>{{0, "extent of x not known"}}));
    // Outside a recorded region there is nothing to note.
    __tovan_capture_omit(ctx, 0, "no region", 3);
    __tovan_capture_omit(nullptr, 0, "no context", 3);
}

TEST(Capture, LimitNestingAndRepeatedRecords) {
    TempFolder folder;
    // The variable is set only around init, so the context has to take its limit there; the rounds
    // below run without it.
    setenv("QUILLON_CAPTURE_LIMIT", "2", 1);
    __tovan_capture_t* ctx = __tovan_capture_init("f", folder.path().c_str());
    unsetenv("QUILLON_CAPTURE_LIMIT");

    int outer_value = 1, inner_value = 2;
    for (int round = 0; round < 3; ++round) {
        const bool outer = __tovan_capture_enter(ctx, 1);
        EXPECT_EQ(outer, round < 2) << round;
        if (outer) __tovan_capture_raw(ctx, 0, &outer_value, sizeof outer_value, 4, false, 1);
        // Region 2 runs inside region 1, with its own executions counted apart from the outer
        // ones.
        const bool inner = __tovan_capture_enter(ctx, 2);
        if (inner) {
            __tovan_capture_raw(ctx, 0, &inner_value, sizeof inner_value, 4, false, 2);
            inner_value = 20;  // recorded again: the later bytes replace the earlier ones
            __tovan_capture_raw(ctx, 0, &inner_value, sizeof inner_value, 4, false, 2);
        }
        // Called even when enter returned false, as every enter needs its end. This one closes the
        // inner region, so the record after it goes to region 1 again.
        __tovan_capture_end(ctx);
        // The true flag stores the bytes as "out"; the calls with false store "in".
        if (outer) __tovan_capture_raw(ctx, 0, &outer_value, sizeof outer_value, 4, true, 1);
        __tovan_capture_end(ctx);
        ++outer_value;
    }
    const fs::path base = folder.path() / "f";
    for (unsigned exec : {0u, 1u}) {
        const Capture outer = read_capture(base / "region_1" / ("exec_" + std::to_string(exec)));
        EXPECT_EQ(outer.execution, exec);
        ASSERT_EQ(outer.args.size(), 2u);
        // outer_value grows only after the round's end, so execution 0 holds 1 and execution 1
        // holds 2, both in and out.
        const int expected = 1 + static_cast<int>(exec);
        EXPECT_EQ(outer.args.at({0, "in"}).bytes, bytes_of(&expected, 1));
        EXPECT_EQ(outer.args.at({0, "out"}).bytes, bytes_of(&expected, 1));
    }
    EXPECT_FALSE(fs::exists(base / "region_1" / "exec_2"));
    // Only the first round shows the replacement, 2 and then 20; by the second round inner_value
    // is already 20 before either record.
    const Capture inner = read_capture(base / "region_2" / "exec_0");
    ASSERT_EQ(inner.args.size(), 1u);
    const int twenty = 20;
    EXPECT_EQ(inner.args.at({0, "in"}).bytes, bytes_of(&twenty, 1));
}

TEST(Capture, FailuresLeaveNoManifestAndNeverEscapeTheFolder) {
    TempFolder folder;
    // A name with path syntax stays one folder below the capture folder.
    __tovan_capture_t* ctx = __tovan_capture_init("../evil/f", folder.path().c_str());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(__tovan_capture_enter(ctx, 5));
    double value = 1;
    __tovan_capture_raw(ctx, 0, &value, -8, 15, false, 5);  // negative size
    __tovan_capture_raw(ctx, 1, nullptr, 8, 15, false, 5);  // no data
    __tovan_capture_end(ctx);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("[ERROR] ", 0), 0u) << errors;
    // Each slash becomes an underscore and one more is put in front: "../evil/f" turns into
    // "_.._evil_f", a plain folder name.
    const fs::path exec = folder.path() / "_.._evil_f" / "region_5" / "exec_0";
    EXPECT_TRUE(fs::is_directory(exec));
    // The folder made on entry remains, but a failed record withholds the manifest, so a reader
    // cannot take the capture for a complete one.
    EXPECT_FALSE(fs::exists(exec / "manifest.txt"));

    // A folder that cannot be created: nothing is recorded, the program goes on.
    std::ofstream(folder.path() / "file") << "x";
    // The capture folder is a regular file here, so no subfolder can be made in it.
    __tovan_capture_t* blocked = __tovan_capture_init("g", (folder.path() / "file").c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(__tovan_capture_enter(blocked, 1));
    // Callers may go on after a refused enter: raw and end must then do nothing harmful.
    __tovan_capture_raw(blocked, 0, &value, 8, 15, false, 1);
    __tovan_capture_end(blocked);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR] "), std::string::npos);

    // No folder given at all, and calls without a context.
    testing::internal::CaptureStderr();
    __tovan_capture_t* unset = __tovan_capture_init("h", "");
    testing::internal::GetCapturedStderr();
    EXPECT_NE(unset, nullptr);
    EXPECT_FALSE(__tovan_capture_enter(unset, 1));
    __tovan_capture_end(unset);
    // A null context means no recording, and end must accept it too.
    EXPECT_FALSE(__tovan_capture_enter(nullptr, 1));
    __tovan_capture_end(nullptr);
}

} // namespace
} // namespace velk::test_support
