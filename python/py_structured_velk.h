#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ir/structured_velk.h"
#include "python/function_snapshot.h"
#include "remote/rpc_context.h"

namespace velk::python {

// The object behind the Python class StructuredVELK: the sole owner of one finished
// function. Operations that change the function make their own borrowing builder and
// analysis manager for the length of one call, so no analysis outlives a change; each also
// counts a revision, by which a Python AnalysisManager over this object sees that its cached
// analyses are stale. Every call from Python that may change the function is a transaction
// (call_transaction.h): one that fails midway (no id left for a new element, a file that
// cannot be written, a compiler that fails, say) puts the function back as it was, metadata
// included.
class PyStructuredVELK {
public:
    explicit PyStructuredVELK(std::unique_ptr<StructuredVELK> function);

    // Reads one JSON value from the start of the file; what follows it is not examined.
    static PyStructuredVELK from_file(const std::string& file_path);
    // The whole text must be one JSON document.
    static PyStructuredVELK parse(const std::string& velk_text);

    // For reading and for analyses; whatever may change the function takes edit().
    StructuredVELK& function() { return *function_; }
    const StructuredVELK& function() const { return *function_; }
    // The function, for an operation that may change it: counts a new revision.
    StructuredVELK& edit() {
        ++revision_;
        return *function_;
    }
    // Changes with every edit(); analyses computed at another revision are stale.
    std::uint64_t revision() const { return revision_; }

    void validate() const;
    // Expands every library node that has an expansion, to a fixed point.
    void expand();
    // The fixed 33-step sequence of passes and pipelines (passes/simplify.h).
    void simplify();
    // Records the companion paths as metadata and writes the function to folder / name.json.
    void dump(const std::string& path);
    // Makes loop nests perfectly nested and puts the loops indexing the last dimensions
    // innermost, to a fixed point (the pipeline "Loop Normalization").
    void normalize();
    // The fixed scheduling sequence for a target: "sequential" cleans up symbols, dead data
    // and dead control flow, "openmp" then hands the first map level of each loop nest to
    // OpenMP threads; "cuda" makes kernels of the maps CUDA can run and picks cuBLAS for the
    // BLAS nodes outside them; "none" changes nothing; other targets are refused
    // (check_known_target). For "sequential" and "openmp" a remote tuning context (borrowed
    // for the call) first sends every loop nest to the tuning service; "cuda" ignores it.
    void schedule(const std::string& target, const std::string& category,
                  const passes::rpc::RpcContext* remote_context);
    // The value, or "" for a key that was never set.
    std::string metadata(const std::string& key) const;
    // Counts of loops, maps, schedule types and library-node codes, in the order first met.
    std::vector<std::pair<std::string, std::size_t>> loop_report();

    // The whole function, before a call that may change it.
    FunctionSnapshot checkpoint() const { return FunctionSnapshot(*function_); }
    // Puts the function back as the checkpoint holds it; a new revision, since its elements
    // are new objects. Throws when the copy cannot be read back, leaving the function as the
    // failed call left it.
    void rollback(const FunctionSnapshot& checkpoint);
    static constexpr const char* rollback_subject = "The function";

private:
    std::unique_ptr<StructuredVELK> function_;
    std::uint64_t revision_ = 0;
};

// The function name becomes file names (name.h, libname.so, name.json) inside an output
// folder, so only a plain C identifier is accepted where files are written; anything else
// could name a file outside the folder. It is also the library's exported symbol, so names
// generated code already uses (main, malloc, ...) are refused (function_name_problem).
// Throws std::invalid_argument.
void check_file_safe_name(const std::string& name);

// The targets schedule() and _compile() know: "none" (nothing scheduled; compiled for the CPU),
// "sequential", "openmp" and "cuda", spelled exactly so. Any other text is refused
// (std::invalid_argument), before anything is done: a mistyped target would otherwise
// schedule nothing and compile for the CPU, and report success.
void check_known_target(const std::string& target);

} // namespace velk::python
