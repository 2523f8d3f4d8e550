#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::python {

// A batch of compiler runs, each writing one file, run as many at once as the process may use
// cores (its CPU affinity), in the order added wherever one has to wait. A run may name an
// earlier run that must succeed before it starts; it is skipped when that one does not.
//
// Every program is started with its argument list as it stands, no shell ever seeing it, and
// its own output is collected rather than passed on, so that runs at the same time cannot mix
// their lines: forward() hands it to this process's streams. A run fails when its program
// cannot be started, is killed by a signal, exits with a non-zero status, or exits 0 without
// having written its file. The file is removed before the run starts (so an earlier call's file
// never stands for this one's) and again when the run fails (so nothing half-written stays).
class CompilerRuns {
public:
    enum class State { pending, running, succeeded, failed, skipped };

    struct Run {
        std::string program;  // a path, or a name looked up on the search path
        std::vector<std::string> arguments;
        std::filesystem::path output;
        std::optional<std::size_t> after;
        // Where the output is moved once written, for a file others may be reading: it then
        // appears whole or not at all. Empty: the output stays where the program wrote it.
        std::filesystem::path rename_to;
    };

    struct Outcome {
        State state = State::pending;
        // "Compilation failed: " + the command, for a failed run.
        std::string error;
        std::string standard_output;
        std::string standard_error;
    };

    // The index of the new run. `after` must name a run added before.
    std::size_t add(Run run);

    // Runs every pending run; the outcomes of runs done by an earlier call stay.
    void run();
    // Sets these runs back to pending, to run again once run `after` (one that waits for
    // none) has succeeded; what they printed before is dropped.
    void again(const std::vector<std::size_t>& indices, std::size_t after);

    const Run& at(std::size_t index) const { return runs_.at(index); }
    const Outcome& outcome(std::size_t index) const { return outcomes_.at(index); }
    std::size_t size() const { return runs_.size(); }

    // Writes what the runs printed to this process's standard output and error, run by run in
    // the order added.
    void forward() const;

    // The failed runs' messages, one per line in the order added; empty when none failed.
    std::string failures() const;

    // The program and its arguments joined by blanks, as failure messages name a command.
    static std::string command_text(const std::string& program,
                                    const std::vector<std::string>& arguments);

private:
    std::vector<Run> runs_;
    std::vector<Outcome> outcomes_;
};

// The number of cores this process may run on; at least 1.
std::size_t usable_cores();

} // namespace velk::python
