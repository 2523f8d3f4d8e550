/*
 * Starts child programs, several at a time, and records for each one whether it succeeded and what
 * it printed. add() and again() fill two vectors that share an index, runs_ and outcomes_. run()
 * lets worker threads claim pending entries under one mutex, and each claimed entry goes through
 * run_one() with the mutex released. forward() and failures() read the outcomes, so they are of
 * use once run() has returned. That mutex is local to run(), so the other methods must not be
 * called on the same object meanwhile.
 */
#include "python/compiler_runs.h"

#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velk::python {

namespace {

// A file in memory that one child writes a stream into; closed with the object. Without one
// (memfd_create refused), the child writes to this process's stream directly.
class CapturedStream {
public:
    // Close-on-exec keeps children started at the same time from inheriting each other's files.
    // The copy that dup2 makes in the child does not carry the flag, so the redirected stream
    // stays open there.
    CapturedStream() : fd_(::memfd_create("velk-compiler-output", MFD_CLOEXEC)) {}
    ~CapturedStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    int fd() const { return fd_; }

    // The child's descriptor shares its file offset with this one, so after the child has written,
    // the offset stands at the end and has to be rewound. Call it once the child has ended, or the
    // text may be cut short. A read error returns what was read so far.
    std::string text() const {
        std::string text;
        if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                return text;
            }
        }
    }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void redirect(const CapturedStream& stream, int target) {
        if (stream.fd() >= 0) ::posix_spawn_file_actions_adddup2(&actions_, stream.fd(), target);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// write() may take only part of the text, so the loop goes on from the bytes already done. An
// interrupted call is repeated; another error drops the rest without a report.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EINTR) {
            return;
        }
    }
}

CompilerRuns::Outcome run_one(const CompilerRuns::Run& run) {
    CompilerRuns::Outcome outcome;
    std::error_code ignored;
    std::filesystem::remove(run.output, ignored);

    std::vector<std::string> argv_text = {run.program};
    argv_text.insert(argv_text.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must be complete by now and must live until the
    // child is started: growing it would leave them dangling.
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const CapturedStream out;
    const CapturedStream err;
    SpawnActions actions;
    actions.redirect(out, STDOUT_FILENO);
    actions.redirect(err, STDERR_FILENO);

    pid_t child = 0;
    bool exited_cleanly = false;
    // posix_spawnp returns an error number, not -1. When it fails there is no child to wait for,
    // and exited_cleanly stays false, so this ends as a failed compilation too.
    if (::posix_spawnp(&child, run.program.c_str(), actions.get(), nullptr, argv.data(),
                       environ) == 0) {
        int status = 0;
        pid_t waited;
        do {
            // Waiting for this very child, not for any child, keeps the worker threads from taking
            // each other's exit status.
            waited = ::waitpid(child, &status, 0);
        } while (waited == -1 && errno == EINTR);
        exited_cleanly = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    outcome.standard_output = out.text();
    outcome.standard_error = err.text();

    const auto fail = [&](std::string message) {
        outcome.state = CompilerRuns::State::failed;
        outcome.error = std::move(message);
        std::filesystem::remove(run.output, ignored);
    };
    const std::string command = CompilerRuns::command_text(run.program, run.arguments);
    outcome.state = CompilerRuns::State::succeeded;
    if (!exited_cleanly) {
        fail("Compilation failed: " + command);
    } else if (!std::filesystem::is_regular_file(run.output, ignored)) {
        fail("Compilation failed: " + command + " (no output written)");
    } else if (!run.rename_to.empty()) {
        std::error_code error;
        // A rename replaces its target in one step but does not copy between file systems, so
        // output and rename_to have to lie on the same one.
        std::filesystem::rename(run.output, run.rename_to, error);
        if (error) fail("Failed to write file: " + run.rename_to.string());
    }
    return outcome;
}

} // namespace

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity cannot be read, one core is assumed, which makes run() work through the
    // batch on the calling thread alone.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::string CompilerRuns::command_text(const std::string& program,
                                       const std::vector<std::string>& arguments) {
    std::string text = program;
    for (const std::string& argument : arguments) text += " " + argument;
    return text;
}

std::size_t CompilerRuns::add(Run run) {
    // Naming only earlier runs keeps the waiting free of cycles: with two runs added, `after` may
    // be 0 or 1, while 2 would be the new run itself.
    if (run.after && *run.after >= runs_.size()) {
        throw std::logic_error("A compiler run can only wait for one added before it");
    }
    runs_.push_back(std::move(run));
    outcomes_.emplace_back();
    return runs_.size() - 1;
}

void CompilerRuns::again(const std::vector<std::size_t>& indices, std::size_t after) {
    // Here `after` may have a higher index than the runs that wait for it, so order no longer
    // rules out cycles. Instead it must wait for nothing and not be among the runs being reset.
    if (after >= runs_.size() || runs_[after].after ||
        std::find(indices.begin(), indices.end(), after) != indices.end()) {
        throw std::logic_error("A compiler run can only wait for a run that waits for none");
    }
    for (const std::size_t index : indices) {
        runs_.at(index).after = after;
        outcomes_.at(index) = Outcome{};
    }
}

void CompilerRuns::run() {
    std::mutex mutex;
    std::condition_variable changed;

    // The first pending run whose prerequisite has succeeded; runs whose prerequisite failed
    // or was skipped are skipped on the way. Called with the mutex held.
    const auto next = [&](bool& waiting) -> std::optional<std::size_t> {
        waiting = false;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (outcomes_[i].state != State::pending) continue;
            if (!runs_[i].after) return i;
            // If run 1 waits for 0 and run 2 for 1, a failure of 0 marks both 1 and 2 as skipped
            // in a single pass, since the scan goes upwards.
            const State before = outcomes_[*runs_[i].after].state;
            if (before == State::succeeded) return i;
            if (before == State::pending || before == State::running) {
                waiting = true;
            } else {
                outcomes_[i].state = State::skipped;
            }
        }
        return std::nullopt;
    };

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            bool waiting = false;
            const std::optional<std::size_t> index = next(waiting);
            if (!index) {
                // With nothing to claim and nothing waiting, this worker can leave even while
                // others still compile. Otherwise a finishing run may make one startable, so it
                // sleeps and scans afresh after each wake-up, which makes spurious ones harmless.
                if (!waiting) return;
                changed.wait(lock);
                continue;
            }
            // Marked before the mutex is released, so that no other worker claims the same run.
            outcomes_[*index].state = State::running;
            lock.unlock();
            Outcome outcome;
            try {
                // An exception leaving a thread's function would end the whole process, so it
                // becomes this run's failure.
                outcome = run_one(runs_[*index]);
            } catch (const std::exception& error) {
                outcome.state = State::failed;
                outcome.error = error.what();
            }
            lock.lock();
            outcomes_[*index] = std::move(outcome);
            changed.notify_all();
        }
    };

    std::size_t pending = 0;
    for (const Outcome& outcome : outcomes_) pending += outcome.state == State::pending;
    // With 8 cores and 3 pending runs this gives 3 workers: two new threads and the caller.
    const std::size_t helpers = std::min(usable_cores(), pending);
    if (helpers <= 1) {
        work();
        return;
    }
    std::vector<std::thread> threads;
    // The calling thread works too; a thread that cannot be started leaves its share to the
    // others.
    try {
        for (std::size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    // The threads use this call's mutex and condition variable, so they must all have ended before
    // it returns.
    for (std::thread& thread : threads) thread.join();
}

void CompilerRuns::forward() const {
    // Nothing is cleared, so a second call writes the same output again.
    for (const Outcome& outcome : outcomes_) {
        write_all(STDOUT_FILENO, outcome.standard_output);
        write_all(STDERR_FILENO, outcome.standard_error);
    }
}

std::string CompilerRuns::failures() const {
    std::string text;
    for (const Outcome& outcome : outcomes_) {
        // Skipped runs add no message; the failed run they depended on has its own.
        if (outcome.state != State::failed) continue;
        if (!text.empty()) text += "\n";
        text += outcome.error;
    }
    return text;
}

} // namespace velk::python
