/*
 * Runs small shell scripts through CompilerRuns and checks the recorded states, the captured
 * output, the failure text and the files left on disk. Each test gets a folder of its own, and
 * shell() makes a run whose expected output file is also the script's $0, so a script produces its
 * output by writing to "$0". Runs are added first, run() executes them, and the index add()
 * returned then looks up each outcome.
 */
#include "python/compiler_runs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::python {
namespace {

namespace fs = std::filesystem;
using State = CompilerRuns::State;

class CompilerRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes running at the same time out of
        // each other's folders.
        folder_ = fs::temp_directory_path() /
                  ("velk_compiler_runs_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A shell script run with its output file as $0.
    CompilerRuns::Run shell(const std::string& script, const std::string& file,
                            std::optional<std::size_t> after = std::nullopt) {
        // sh -c takes the argument after the script as $0, so the path is passed there as well as
        // in the output field.
        return {"sh", {"-c", script, (folder_ / file).string()}, folder_ / file, after, {}};
    }

    fs::path folder_;
};

TEST_F(CompilerRunsTest, EveryFailureIsReportedAndLeavesNoFile) {
    CompilerRuns runs;
    const std::size_t printing = runs.add(shell("echo out; echo err >&2; : > \"$0\"", "a"));
    const std::size_t failing = runs.add(shell("exit 3", "b"));
    // This script would succeed alone; it is skipped because the run it names in after fails.
    const std::size_t waiting = runs.add(shell(": > \"$0\"", "c", failing));
    // $$ is the shell itself, so it dies with half of d written, and that partial file must not
    // survive.
    const std::size_t cut_short = runs.add(shell("printf half > \"$0\"; kill -9 $$", "d"));
    // Exiting with 0 is not enough: without its output file the run counts as failed.
    const std::size_t silent = runs.add(shell("exit 0", "e"));
    const std::size_t missing = runs.add({"velk-no-such-program", {"x"}, folder_ / "f", {}, {}});
    // The script still writes g.partial, its $0; only g may remain after the rename.
    CompilerRuns::Run moved = shell(": > \"$0\"", "g.partial", printing);
    moved.rename_to = folder_ / "g";
    const std::size_t renamed = runs.add(moved);
    runs.run();

    const std::vector<std::pair<std::size_t, State>> states = {
        {printing, State::succeeded}, {failing, State::failed},  {waiting, State::skipped},
        {cut_short, State::failed},   {silent, State::failed},   {missing, State::failed},
        {renamed, State::succeeded}};
    for (const auto& [index, state] : states) EXPECT_EQ(runs.outcome(index).state, state) << index;
    EXPECT_EQ(runs.outcome(printing).standard_output, "out\n");
    EXPECT_EQ(runs.outcome(printing).standard_error, "err\n");
    const auto command = [&](std::size_t index) {
        return CompilerRuns::command_text(runs.at(index).program, runs.at(index).arguments);
    };
    // Failures appear in the order the runs were added, without the skipped run and without a
    // final newline.
    EXPECT_EQ(runs.failures(), "Compilation failed: " + command(failing) + "\n" +
                                   "Compilation failed: " + command(cut_short) + "\n" +
                                   "Compilation failed: " + command(silent) +
                                   " (no output written)\n" +
                                   "Compilation failed: velk-no-such-program x");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a", "g"}));
}

// Two runs that each wait for the other to start can only finish side by side.
TEST_F(CompilerRunsTest, IndependentRunsRunAtOnce) {
    if (usable_cores() < 2) GTEST_SKIP() << "one core";
    // Each script creates its own marker, then polls for the other's. After 2000 sleeps of 0.01 s,
    // about 20 s, it exits with 1, so runs made one after the other fail instead of hanging.
    const std::string wait_for = "touch \"$0.started\"; n=0; while [ ! -e \"%s.started\" ]; do "
                                 "n=$((n+1)); [ $n -gt 2000 ] && exit 1; sleep 0.01; done; "
                                 ": > \"$0\"";
    const auto script = [&](const std::string& other) {
        std::string text = wait_for;
        return text.replace(text.find("%s"), 2, (folder_ / other).string());
    };
    CompilerRuns runs;
    runs.add(shell(script("b"), "a"));
    runs.add(shell(script("a"), "b"));
    runs.run();
    EXPECT_EQ(runs.failures(), "");
}

} // namespace
} // namespace velk::python
