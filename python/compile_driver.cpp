#include "python/compile_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
#include "python/py_structured_velk.h"
#include "targets/cuda/cuda_error_checking.h"

extern char** environ;

namespace velk::python {

namespace {

// Any address inside this shared object tells the loader which file holds the module.
void module_anchor() {}

const std::vector<std::string> optimisation_flags = {
    "-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops",
    // Without it the pragmas of parallel maps would be ignored and they would run sequentially.
    "-fopenmp"};

std::string command_text(const std::string& program, const std::vector<std::string>& arguments) {
    std::string text = program;
    for (const std::string& argument : arguments) text += " " + argument;
    return text;
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool holds_cuda_headers(const std::filesystem::path& root) {
    std::error_code error;
    return std::filesystem::is_regular_file(root / "include" / "cuda_runtime.h", error);
}

const std::filesystem::path default_cuda_toolkit = "/usr/local/cuda";

// The kernel compiler and the folder of the toolkit it belongs to (libraries in lib64).
struct CudaToolkit {
    std::filesystem::path nvcc;
    std::filesystem::path root;
};

// CUDA_HOME first, then the search path, then the toolkit's default folder. A missing
// compiler keeps the default path, so the failed run names what was looked for.
CudaToolkit find_cuda_toolkit() {
    const char* home = std::getenv("CUDA_HOME");
    if (home != nullptr && *home != '\0') {
        const std::filesystem::path root(home);
        if (is_executable_file(root / "bin" / "nvcc")) return {root / "bin" / "nvcc", root};
    }
    const char* search = std::getenv("PATH");
    std::string folders = search == nullptr ? "" : search;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::filesystem::path folder(folders.substr(start, end - start));
        start = end + 1;
        if (folder.empty()) continue;
        const std::filesystem::path nvcc = folder / "nvcc";
        if (!is_executable_file(nvcc)) continue;
        // The toolkit root is the parent of bin/, as found or behind a link to it.
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(nvcc, error);
        for (const std::filesystem::path& root :
             {nvcc.parent_path().parent_path(), resolved.parent_path().parent_path()}) {
            if (!root.empty() && holds_cuda_headers(root)) return {nvcc, root};
        }
        return {nvcc, default_cuda_toolkit};
    }
    return {default_cuda_toolkit / "bin" / "nvcc", default_cuda_toolkit};
}

// nvcc hands every path on to its tools through a shell, inside double quotes (made absolute
// first), where $, backquotes and backslashes still act: such a folder could run commands.
void check_safe_for_nvcc(const std::filesystem::path& folder) {
    const std::string text = std::filesystem::absolute(folder).string();
    if (text.find_first_of("$`\\\"\n") != std::string::npos) {
        throw std::runtime_error("CUDA compiles need a folder name without $, `, \\, \" or line "
                                 "breaks: " + text);
    }
}

// The host compiler's flags, handed on by nvcc; none of them holds a comma.
std::string host_flags(const std::vector<std::string>& flags) {
    std::string joined;
    for (const std::string& flag : flags) joined += (joined.empty() ? "" : ",") + flag;
    return joined;
}

// A relative path starting with '-' would be read as an option; "./" keeps it a file.
std::string operand(const std::string& path) {
    return path.starts_with("-") ? "./" + path : path;
}

void append(std::vector<std::string>& arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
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

// Runs the compiler for one output file. The file is removed first and must exist afterwards:
// a compiler that exits 0 without writing it would otherwise leave an earlier call's file in
// its place, and that file would be returned as this call's result.
void compile_to(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& output) {
    std::error_code error;
    std::filesystem::remove(output, error);
    run_program(program, arguments);
    if (!std::filesystem::is_regular_file(output, error)) {
        throw std::runtime_error("Compilation failed: " + command_text(program, arguments) +
                                 " (no output written)");
    }
}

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

void run_compiler(const std::vector<std::string>& arguments) {
    run_program("clang-19", arguments);
}

void run_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    bool success = false;
    if (spawned == 0) {
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited == -1 && errno == EINTR);
        success = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!success) {
        throw std::runtime_error("Compilation failed: " + command_text(program, arguments));
    }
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
        // would turn the old source into a library that looks like this call's result.
        std::error_code ignored;
        std::filesystem::remove(header_path, ignored);
        std::filesystem::remove(source_path, ignored);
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

    const std::filesystem::path library_folder = support_library_folder();
    // Compiling needs only the runtime headers; -L there makes clang warn on every file.
    std::vector<std::string> include_flags;
    std::vector<std::string> folder_flags;
    if (!library_folder.empty()) {
        include_flags = {"-I" + (library_folder / "include").string()};
        folder_flags = {"-L" + library_folder.string(), include_flags.front()};
    }
    const bool cuda = target == "cuda";
    const CudaToolkit toolkit = cuda ? find_cuda_toolkit() : CudaToolkit{};
    // Kernel files and the main source (which launches them) go through nvcc for a supported
    // architecture, with clang-19 compiling their host side; clang-19 cannot read the toolkit's
    // headers itself.
    const auto nvcc_arguments = [&](bool main_source, const std::string& file,
                                    const std::string& object) {
        // The source declares every container up front, also those only kernels use, and a
        // device copy's block reads its pointer before allocating into it; nvcc would warn of
        // each one (unused, used before set) where clang-19 keeps quiet.
        std::vector<std::string> arguments = {"-c", "-ccbin", "clang++-19", "-arch=sm_75",
                                              "-diag-suppress=177,549", "-Xcompiler",
                                              host_flags(optimisation_flags)};
        append(arguments, include_flags);
        if (main_source) append(arguments, {"-x", "cu"});
        append(arguments, {file, "-o", object});
        return arguments;
    };

    std::set<std::string> objects;
    bool needs_highway = false;
    for (const std::string& file : written_files) {
        const std::filesystem::path path(file);
        const std::string stem = path.stem().string();
        const std::string object = operand(folder.string() + "/" + stem + ".o");
        if (cuda && path.extension() == ".cu") {
            compile_to(toolkit.nvcc.string(), nvcc_arguments(false, operand(file), object),
                       folder / (stem + ".o"));
            objects.insert(object);
            continue;
        }
        std::vector<std::string> arguments = {"-c"};
        append(arguments, optimisation_flags);
        append(arguments, include_flags);
        const bool highway = stem.starts_with("highway_");
        // Without it Highway's headers stop under -march=native: the machine's best target
        // is then the static one, and the only one compiled.
        if (highway) arguments.push_back("-DHWY_COMPILE_ONLY_STATIC=1");
        append(arguments, {operand(file), "-o", object});
        // Libraries belong to the link: on a compile clang warns that each one goes unused.
        needs_highway = needs_highway || highway;
        compile_to("clang-19", arguments, folder / (stem + ".o"));
        objects.insert(object);
    }

    const std::filesystem::path main_object = folder / (name + ".o");
    {
        const std::string source = operand(source_path.string());
        const std::string object = operand(main_object.string());
        if (cuda) {
            compile_to(toolkit.nvcc.string(), nvcc_arguments(true, source, object), main_object);
        } else {
            std::vector<std::string> arguments = {"-c"};
            append(arguments, optimisation_flags);
            append(arguments, include_flags);
            append(arguments, {source, "-o", object});
            compile_to("clang-19", arguments, main_object);
        }
        objects.insert(object);
    }

    const std::filesystem::path library = folder / ("lib" + name + ".so");
    {
        // The conversions to BFloat (__truncsfbf2, __truncdfbf2) are in the compiler's own
        // runtime, not in the system's libgcc; without it such a library links and then
        // fails to load. Its routines are linked hidden, into this library alone.
        std::vector<std::string> arguments = {"-shared", "-fopenmp", "-fPIC", "-O3",
                                              "--rtlib=compiler-rt"};
        append(arguments, folder_flags);
        arguments.insert(arguments.end(), objects.begin(), objects.end());
        if (needs_highway) arguments.push_back("-lhwy");
        append(arguments, {"-ltovan_rtl", "-lquillon", "-lblas", "-lm", "-lstdc++"});
        // The runtime libraries live next to this module, not on the loader's search path.
        // -Xlinker passes the folder verbatim; -Wl would split it at commas.
        if (!library_folder.empty()) {
            append(arguments, {"-Xlinker", "-rpath", "-Xlinker", library_folder.string()});
        }
        if (cuda) {
            const std::string libraries = (toolkit.root / "lib64").string();
            append(arguments, {"-L" + libraries, "-lcudart", "-lcublas", "-Xlinker", "-rpath",
                               "-Xlinker", libraries});
        }
        append(arguments, {"-o", operand(library.string())});
        compile_to("clang-19", arguments, library);
    }
    return library.string();
}

} // namespace velk::python
