/*
 * Exercises region timing through its lifecycle: init turns a record into a handle, enter and exit
 * bracket the work, metric adds named values, and finalize ends the execution, leaving a summary
 * per region. Tests then read the summaries by index or as a report with one JSON line per region.
 * The summaries are process-wide state, so the fixture resets them around each test, and the tests
 * of the report at exit fork a child whose exit status and output the parent inspects.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "runtime/runtime_test_support.h"
#include "tovan_rtl/tovan_rtl.h"

extern "C" void tovan_rtl_c_generated_region(double* x, int64_t n, __tovan_capture_t* context);

namespace velk::test_support {
namespace {

class Instrumentation : public testing::Test {
protected:
    void SetUp() override { __tovan_instrumentation_reset(); }
    void TearDown() override { __tovan_instrumentation_reset(); }

    // The record as generated code fills it; strings live in `keep`.
    static __tovan_metadata_t record(const std::string& uuid, unsigned long long element_id) {
        // Value initialization zeroes the fields not set below, so none is left indeterminate.
        __tovan_metadata_t md{};
        md.file_name = "kernel.py";
        md.function_name = "kernel";
        md.line_begin = 3;
        md.line_end = 5;
        md.velk_name = "f";
        md.element_id = element_id;
        md.element_type = "for";
        md.target_type = "SEQUENTIAL";
        md.loopnest_index = 0;
        // The record borrows this pointer, so uuid must stay alive and unchanged while the record
        // is in use.
        md.region_uuid = uuid.c_str();
        return md;
    }

    // Carries out one complete execution, from init to finalize; two runs with the same uuid add
    // to one region.
    static void run(const __tovan_metadata_t& md, __tovan_event_set_t set,
                    std::chrono::microseconds work, double flop) {
        long long h = __tovan_instrumentation_init(&md, set);
        __tovan_instrumentation_enter(h);
        // Spinning consumes CPU time as well as wall time, which the later check for a nonzero
        // cpu_ns relies on.
        const auto until = std::chrono::steady_clock::now() + work;
        volatile double sink = 0;
        while (std::chrono::steady_clock::now() < until) sink = sink + 1.0;
        __tovan_instrumentation_exit(h);
        __tovan_instrumentation_metric(h, "flop", flop);
        __tovan_instrumentation_finalize(h);
    }

    static __tovan_region_summary_t summary(size_t index) {
        __tovan_region_summary_t s{};
        // A failed lookup is reported here, but the test goes on with the zeroed summary.
        EXPECT_EQ(__tovan_instrumentation_region(index, &s), 0);
        return s;
    }
};

TEST_F(Instrumentation, RegionIsTimedAndItsMetricsKept) {
    const std::string uuid = "f_3";
    const auto md = record(uuid, 3);
    run(md, __TOVAN_EVENT_SET_CPU, std::chrono::milliseconds(2), 100);
    run(md, __TOVAN_EVENT_SET_CPU, std::chrono::microseconds(100), 40);

    ASSERT_EQ(__tovan_instrumentation_num_regions(), 1u);
    const auto s = summary(0);
    EXPECT_STREQ(s.region_uuid, "f_3");
    EXPECT_STREQ(s.element_type, "for");
    EXPECT_EQ(s.element_id, 3u);
    EXPECT_EQ(s.executions, 2u);
    EXPECT_GE(s.max_ns, 2'000'000u);  // the busy wait of the first execution
    EXPECT_GT(s.min_ns, 0u);
    EXPECT_LE(s.min_ns, s.max_ns);
    // With exactly two executions, one is the minimum and the other the maximum, so their sum is
    // the total.
    EXPECT_EQ(s.total_ns, s.min_ns + s.max_ns);
    // The short second execution is usually the minimum, but a loaded machine can stretch it
    // past the first; the last execution is one of the two either way.
    EXPECT_TRUE(s.last_ns == s.min_ns || s.last_ns == s.max_ns);
    EXPECT_GT(s.cpu_ns, 0u);  // the CPU event set also takes the CPU time
    EXPECT_EQ(s.num_metrics, 1u);

    double last = 0, sum = 0;
    ASSERT_EQ(__tovan_instrumentation_region_metric(0, "flop", &last, &sum), 0);
    // The two runs reported 100 and then 40, so last is 40 and the sum is 140.
    EXPECT_EQ(last, 40);
    EXPECT_EQ(sum, 140);
    // A metric that was not reported gives -1, as does region index 1 when a single region exists.
    EXPECT_EQ(__tovan_instrumentation_region_metric(0, "bytes", &last, &sum), -1);
    EXPECT_EQ(__tovan_instrumentation_region(1, nullptr), -1);
}

TEST_F(Instrumentation, NestedRegionsAndRecordStringsOutliveTheRecord) {
    std::string outer_uuid = "g_1", inner_uuid = "g_2";
    auto outer_md = record(outer_uuid, 1), inner_md = record(inner_uuid, 2);
    long long outer = __tovan_instrumentation_init(&outer_md, __TOVAN_EVENT_SET_NONE);
    __tovan_instrumentation_enter(outer);
    // The inner region runs from start to end while the outer is still open, so it finalizes first
    // and gets index 0.
    run(inner_md, __TOVAN_EVENT_SET_NONE, std::chrono::microseconds(500), 1);
    __tovan_instrumentation_exit(outer);
    __tovan_instrumentation_finalize(outer);
    // The caller's buffers change after the executions end.
    outer_uuid.assign("xxx");
    inner_uuid.assign("yyy");

    ASSERT_EQ(__tovan_instrumentation_num_regions(), 2u);
    const auto inner = summary(0), outer_summary = summary(1);  // order of first finalize
    // The names still read g_2 and g_1, which shows that the summaries do not point into the
    // caller's changed strings.
    EXPECT_STREQ(inner.region_uuid, "g_2");
    EXPECT_STREQ(outer_summary.region_uuid, "g_1");
    EXPECT_GE(outer_summary.total_ns, inner.total_ns);
    EXPECT_EQ(outer_summary.cpu_ns, 0u);  // no CPU time for the NONE set
}

TEST_F(Instrumentation, ZeroHandleAndUnenteredExecutionAreHarmless) {
    // A null record yields handle 0, and the calls below accept 0; the count of one region further
    // down shows that they added none.
    EXPECT_EQ(__tovan_instrumentation_init(nullptr, __TOVAN_EVENT_SET_CPU), 0);
    __tovan_instrumentation_enter(0);
    __tovan_instrumentation_metric(0, "flop", 1);
    __tovan_instrumentation_exit(0);
    __tovan_instrumentation_finalize(0);

    const std::string uuid = "h_4";
    const auto md = record(uuid, 4);
    long long h = __tovan_instrumentation_init(&md, __TOVAN_EVENT_SET_CPU);
    __tovan_instrumentation_metric(h, "flop", 7);
    __tovan_instrumentation_finalize(h);  // never entered: metric kept, no execution timed
    ASSERT_EQ(__tovan_instrumentation_num_regions(), 1u);
    EXPECT_EQ(summary(0).executions, 0u);
    // Without an execution min_ns reads as 0, not as some large starting value.
    EXPECT_EQ(summary(0).min_ns, 0u);
}

TEST_F(Instrumentation, ReportIsOneJsonLinePerRegion) {
    TempFolder folder;
    const std::string uuid = "q\"uote_9";
    auto md = record(uuid, 9);
    md.file_name = "dir\\k.py";
    run(md, __TOVAN_EVENT_SET_CUDA, std::chrono::microseconds(10), 2.5);

    const auto path = folder.path() / "report.jsonl";
    ASSERT_EQ(__tovan_instrumentation_write_report(path.c_str()), 0);
    const auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // rfind from position 0 can match only at the start, so this is a prefix test; the quote
    // inside the uuid must come out escaped.
    EXPECT_EQ(line.rfind("{\"region_uuid\": \"q\\\"uote_9\", \"velk_name\": \"f\", ", 0), 0u)
        << line;
    // The single backslash in the file name must appear doubled in the JSON text.
    for (const char* part : {"\"element_id\": 9,", "\"event_set\": \"CUDA\"",
                             "\"file_name\": \"dir\\\\k.py\"", "\"executions\": 1,",
                             "\"metrics\": {\"flop\": {\"last\": 2.5, \"sum\": 2.5}}}"}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    }
    // The parent folder does not exist, so the file cannot be created and the call returns -1.
    EXPECT_EQ(__tovan_instrumentation_write_report((folder.path() / "no/such/dir").c_str()), -1);
}

TEST_F(Instrumentation, ReportWrittenAtExitWhenRequested) {
    TempFolder folder;
    const auto path = folder.path() / "at_exit.jsonl";
    // The report is written when a process ends, so a child does the ending and the parent lives
    // on to read it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TOVAN_RTL_REPORT", path.c_str(), 1);
        const std::string uuid = "exit_1";
        run(record(uuid, 1), __TOVAN_EVENT_SET_CPU, std::chrono::microseconds(10), 3);
        // std::exit runs the exit handlers but does not unwind the stack, so the child leaves the
        // folder in place for the parent.
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"region_uuid\": \"exit_1\""), std::string::npos);
}

// A report that cannot be written is not lost silently: the program has ended by then, so one
// line on standard error is all that tells of it; the exit status stays the program's own.
TEST_F(Instrumentation, UnwritableReportTargetIsNamedOnStandardError) {
    TempFolder folder;
    const std::pair<std::string, std::string> targets[] = {
        {folder.path().string(), "Is a directory"},
        {(folder.path() / "missing" / "report.jsonl").string(), "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& [target, cause] : targets) {
        SCOPED_TRACE(target);
        // Opened with "w" for each target, so the message of the previous target is truncated
        // away.
        const auto errors = folder.path() / "stderr.txt";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Status 3 marks a failed redirection; _Exit skips the exit handlers, so no report is
            // attempted.
            if (!std::freopen(errors.c_str(), "w", stderr)) std::_Exit(3);
            setenv("TOVAN_RTL_REPORT", target.c_str(), 1);
            const std::string uuid = "lost_1";
            run(record(uuid, 1), __TOVAN_EVENT_SET_CPU, std::chrono::microseconds(10), 3);
            std::exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_file(errors),
                  "[ERROR] tovan_rtl: cannot write the timing report " + target + ": " + cause + "\n");
    }
}

TEST_F(Instrumentation, GeneratedCFormTimesItsRegion) {
    double x[4] = {1, 2, 3, 4};
    tovan_rtl_c_generated_region(x, 4, nullptr);  // no capture context: timing only
    EXPECT_EQ(x[3], 8);
    ASSERT_EQ(__tovan_instrumentation_num_regions(), 1u);
    const auto s = summary(0);
    EXPECT_STREQ(s.region_uuid, "axpy_12");
    EXPECT_EQ(s.executions, 1u);
    double last = 0;
    // The sum pointer may be null when just the last value is wanted.
    ASSERT_EQ(__tovan_instrumentation_region_metric(0, "flop", &last, nullptr), 0);
    EXPECT_EQ(last, 4);
}

} // namespace
} // namespace velk::test_support
