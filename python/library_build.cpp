#include "python/library_build.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "python/compiler_runs.h"
#include "python/content_digest.h"
#include "python/highway_prelude.h"

namespace velk::python {

namespace {

const std::vector<std::string> optimisation_flags = {
    "-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops",
    // Without it the pragmas of parallel maps would be ignored and they would run sequentially.
    "-fopenmp"};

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

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
        throw std::runtime_error("Failed to read file: " + path.string());
    }
    return text;
}

// Puts the library also under the name callers may expect, lib<name>.so, replacing the one
// there at once: a process that has that file loaded keeps running what it loaded.
void keep_as(const std::filesystem::path& library, const std::filesystem::path& kept) {
    const std::filesystem::path partial = kept.string() + ".partial";
    std::error_code error;
    std::filesystem::remove(partial, error);
    std::filesystem::create_hard_link(library, partial, error);
    if (error) {
        error.clear();
        std::filesystem::copy_file(library, partial, error);
    }
    if (!error) std::filesystem::rename(partial, kept, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw std::runtime_error("Failed to write library file: " + kept.string());
    }
}

} // namespace

std::string kept_library_name(const std::string& name) {
    return "lib" + name + ".so";
}

std::string build_library(const GeneratedFiles& files, const std::string& target,
                          const std::filesystem::path& library_folder) {
    const std::filesystem::path& folder = files.folder;
    const std::string& name = files.name;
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
    const auto clang_arguments = [&](const std::string& file, const std::string& object) {
        std::vector<std::string> arguments = {"-c"};
        append(arguments, optimisation_flags);
        append(arguments, include_flags);
        append(arguments, {file, "-o", object});
        return arguments;
    };
    // Without the define Highway's headers stop under -march=native: the machine's best
    // target is then the static one, and the only one compiled.
    std::vector<std::string> kernel_flags = {"-c"};
    append(kernel_flags, optimisation_flags);
    append(kernel_flags, include_flags);
    kernel_flags.push_back("-DHWY_COMPILE_ONLY_STATIC=1");

    // Every file compiles by itself; what the library is made of is what names it.
    CompilerRuns runs;
    ContentDigest digest;
    std::set<std::string> objects;
    const auto add_run = [&](const std::string& program, std::vector<std::string> arguments,
                             const std::filesystem::path& object,
                             std::optional<std::size_t> after) {
        digest.add(program);
        for (const std::string& argument : arguments) digest.add(argument);
        objects.insert(operand(object.string()));
        return runs.add({program, std::move(arguments), object, after, {}});
    };
    // Runs start in the order added: what the others wait for, then the longest, first.
    const auto is_kernel_file = [&](const std::filesystem::path& path) {
        return path.stem().string().starts_with("highway_") && !(cuda && path.extension() == ".cu");
    };
    std::optional<HighwayPrelude> prelude;
    std::optional<std::size_t> prelude_run;
    if (std::any_of(files.snippet_files.begin(), files.snippet_files.end(), is_kernel_file)) {
        prelude.emplace(folder, kernel_flags);
        if (!prelude->kept()) prelude_run = runs.add(prelude->build_run());
    }
    for (const std::filesystem::path& file : {files.header, files.source}) {
        digest.add(file.string());
        digest.add(read_file(file));
    }
    const std::filesystem::path main_object = folder / (name + ".o");
    {
        const std::string source = operand(files.source.string());
        const std::string object = operand(main_object.string());
        if (cuda) {
            add_run(toolkit.nvcc.string(), nvcc_arguments(true, source, object), main_object,
                    std::nullopt);
        } else {
            add_run("clang-19", clang_arguments(source, object), main_object, std::nullopt);
        }
    }
    std::vector<std::size_t> kernel_runs;
    for (const std::string& file : files.snippet_files) {
        digest.add(file);
        digest.add(read_file(file));
        const std::filesystem::path path(file);
        const std::string stem = path.stem().string();
        const std::filesystem::path object = folder.string() + "/" + stem + ".o";
        const std::string object_operand = operand(object.string());
        if (cuda && path.extension() == ".cu") {
            add_run(toolkit.nvcc.string(), nvcc_arguments(false, operand(file), object_operand),
                    object, std::nullopt);
        } else if (is_kernel_file(path)) {
            std::vector<std::string> arguments = kernel_flags;
            append(arguments, prelude->use_arguments());
            append(arguments, {operand(file), "-o", object_operand});
            kernel_runs.push_back(add_run("clang-19", std::move(arguments), object, prelude_run));
        } else {
            add_run("clang-19", clang_arguments(operand(file), object_operand), object,
                    std::nullopt);
        }
    }
    runs.run();
    // A kept precompiled header that the compiler turns down is made anew, and the kernels
    // that failed on it compile again.
    if (prelude && !prelude_run) {
        std::vector<std::size_t> failed;
        for (const std::size_t index : kernel_runs) {
            const CompilerRuns::Outcome& outcome = runs.outcome(index);
            if (outcome.state == CompilerRuns::State::failed &&
                prelude->turned_down(outcome.standard_error)) {
                failed.push_back(index);
            }
        }
        if (!failed.empty()) {
            prelude->discard();
            runs.again(failed, runs.add(prelude->build_run()));
            runs.run();
        }
    }
    runs.forward();
    if (const std::string failures = runs.failures(); !failures.empty()) {
        throw std::runtime_error(failures);
    }

    // The conversions to BFloat (__truncsfbf2, __truncdfbf2) are in the compiler's own
    // runtime, not in the system's libgcc; without it such a library links and then fails to
    // load. Its routines are linked hidden, into this library alone.
    std::vector<std::string> arguments = {"-shared", "-fopenmp", "-fPIC", "-O3",
                                          "--rtlib=compiler-rt"};
    append(arguments, folder_flags);
    arguments.insert(arguments.end(), objects.begin(), objects.end());
    if (prelude) arguments.push_back("-lhwy");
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
    for (const std::string& argument : arguments) digest.add(argument);

    const std::filesystem::path library =
        folder / ("lib" + name + "." + digest.hex().substr(0, 16) + ".so");
    const std::filesystem::path partial = library.string() + ".partial";
    append(arguments, {"-o", operand(partial.string())});
    CompilerRuns link;
    link.add({"clang-19", std::move(arguments), partial, std::nullopt, library});
    link.run();
    link.forward();
    if (const std::string failures = link.failures(); !failures.empty()) {
        throw std::runtime_error(failures);
    }
    keep_as(library, folder / kept_library_name(name));
    return library.string();
}

} // namespace velk::python
