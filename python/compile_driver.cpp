#include "python/compile_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/cpp_code_generator.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "passes/pipeline.h"
#include "python/library_build.h"
#include "python/py_structured_velk.h"
#include "targets/cuda/cuda_error_checking.h"

namespace velk::python {

namespace {

// Any address inside this shared object tells the loader which file holds the module.
void module_anchor() {}

// nvcc hands every path on to its tools through a shell, inside double quotes (made absolute
// first), where $, backquotes and backslashes still act: such a folder could run commands.
void check_safe_for_nvcc(const std::filesystem::path& folder) {
    const std::string text = std::filesystem::absolute(folder).string();
    if (text.find_first_of("$`\\\"\n") != std::string::npos) {
        throw std::runtime_error("CUDA compiles need a folder name without $, `, \\, \" or line "
                                 "breaks: " + text);
    }
}

// Holds an exclusive lock on the output folder for the whole compile: two processes compiling
// functions of one name into one folder would otherwise compile and link each other's files,
// and each would return a library that may hold the other's function. The lock is on the
// folder itself, so no file is left behind; it is released when the process ends in any way.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("Failed to lock output folder: " + folder.string());
        int locked;
        do {
            locked = ::flock(fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            ::close(fd_);
            throw std::runtime_error("Failed to lock output folder: " + folder.string());
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

void write_file(const std::filesystem::path& path, const std::string& text, bool append_to) {
    std::ofstream file(path, append_to ? std::ios::app : std::ios::trunc);
    if (!file.is_open()) throw std::runtime_error("Failed to open library file: " + path.string());
    file << text << '\n';
    file.close();
    if (!file) throw std::runtime_error("Failed to write library file: " + path.string());
}

} // namespace

std::filesystem::path support_library_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_anchor), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    if (error) return {};
    return file.parent_path().parent_path();
}

std::string compile(StructuredVELK& function, const std::string& output_folder,
                    const std::string& target, const std::string& instrumentation_mode,
                    bool capture_args) {
    const std::string name = function.name();
    check_file_safe_name(name);
    check_known_target(target);
    if (!instrumentation_mode.empty() && instrumentation_mode != "ols") {
        throw std::runtime_error("Unsupported instrumentation plan: " + instrumentation_mode);
    }
    if (target == "cuda") {
        check_safe_for_nvcc(output_folder);
        const std::filesystem::path library_folder = support_library_folder();
        if (!library_folder.empty()) check_safe_for_nvcc(library_folder / "include");
    }
    // Whatever is compiled has passed validation: generated code is no place to find out that
    // a document or a builder produced something malformed. Expansion only runs on a valid
    // function, and what it produces is checked again before any file is written.
    function.validate();
    {
        // The expansion's analyses go with it: none outlives a function put back after a
        // failure.
        builder::StructuredVELKBuilder builder(function);
        analysis::AnalysisManager analysis_manager(function);
        passes::Pipeline expansion = passes::Pipeline::expansion();
        expansion.run(builder, analysis_manager);
    }
    function.validate();
    analysis::AnalysisManager analysis_manager(function);

    const std::filesystem::path folder(output_folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path header_path = folder / (name + ".h");
    const std::filesystem::path source_path = folder / (name + ".cpp");
    const std::filesystem::path kept_library = folder / kept_library_name(name);

    std::unique_ptr<codegen::InstrumentationPlan> instrumentation_plan =
        instrumentation_mode.empty()
            ? codegen::InstrumentationPlan::none(function)
            : codegen::InstrumentationPlan::outermost_loops_plan(function);
    std::unique_ptr<codegen::ArgCapturePlan> capture_plan =
        capture_args ? codegen::ArgCapturePlan::outermost_loops_plan(function)
                     : codegen::ArgCapturePlan::none(function);

    const FolderLock lock(folder);
    const std::pair<std::filesystem::path, std::filesystem::path> paths(folder, header_path);
    auto snippet_factory = std::make_shared<codegen::CodeSnippetFactory>(&paths);
    {
        codegen::CPPCodeGenerator generator(function, analysis_manager, *instrumentation_plan,
                                            *capture_plan, snippet_factory, "");
        generator.generate();
        // Every device emitter (kernels, transfers, cuBLAS calls) writes the status support.
        // Compiled for the CPU, such code would give a library that does not load (the CUDA
        // runtime is not linked) or, linked anyway, one that runs on the device with its
        // failures unreported; it is refused, naming the target that compiles it.
        if (target != "cuda" && cuda::has_cuda_status_support(generator.globals().str())) {
            throw std::invalid_argument(
                "Function " + name + " holds device code (CUDA kernels, transfers or cuBLAS "
                "calls, as schedule(\"cuda\") places them); compile it with target \"cuda\", "
                "not \"" + target + "\"");
        }
        // Callers ask every CUDA library for its status, also one whose maps all stayed on
        // the host; the support is written once however many emitters asked for it.
        if (target == "cuda") {
            cuda::cuda_status_support(generator.globals(), generator.language_extension());
        }
        // Files of an earlier call stay on disk; if these could not be replaced, compiling
        // would turn the old source into a library that looks like this call's result. From
        // here on lib<name>.so would no longer be what the folder's sources build: a call that
        // fails leaves none.
        std::error_code ignored;
        std::filesystem::remove(header_path, ignored);
        std::filesystem::remove(source_path, ignored);
        std::filesystem::remove(kept_library, ignored);
        if (!generator.as_source(header_path, source_path)) {
            throw std::runtime_error("Failed to write generated code: " + header_path.string() +
                                     ", " + source_path.string());
        }
    }

    std::set<std::string> written_files;
    for (const auto& [snippet_name, snippet] : snippet_factory->snippets()) {
        if (!snippet.is_as_file()) continue;
        const std::filesystem::path path = folder / (snippet_name + "." + snippet.extension());
        const bool fresh = written_files.insert(path.string()).second;
        write_file(path, snippet.stream().str(), !fresh);
    }

    return build_library({folder, name, header_path, source_path, written_files}, target,
                         support_library_folder());
}

} // namespace velk::python
