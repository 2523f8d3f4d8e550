/*
 * Turns a structured function into source text for tests and, when asked, into a loaded shared
 * library whose functions can be called. Both paths go through write_files, which registers the
 * dispatchers, runs the generator in a temporary folder and reads the results back. generate_files
 * deletes the folder and returns the text, while CompiledFunction keeps it, compiles the files
 * with run_command, links them and opens the library until its destructor runs. The folder is
 * owned by whoever made it and is removed on failure too, before the exception travels on.
 */
#include "codegen/generated_code.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "analysis/analysis_manager.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/cpp_code_generator.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "targets/cuda/register_cuda_plugin.h"
#include "targets/highway/highway_map_dispatcher.h"
#include "targets/openmp/omp_map_dispatcher.h"

// POSIX leaves this declaration to the program. run_command passes it on, so child processes see
// the same environment as the test.
extern char** environ;

namespace velk::test_support {

namespace {

// A file that cannot be opened gives an empty string and no error, so callers check beforehand
// that the file was written.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path make_folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and the string
    // afterwards holds the real name. The folder is new for each call, and the caller has to
    // remove it.
    std::string pattern = (std::filesystem::temp_directory_path() / "velk_codegen_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

GeneratedFiles write_files(StructuredVELK& function,
                           codegen::InstrumentationPlan& instrumentation_plan,
                           codegen::ArgCapturePlan& arg_capture_plan,
                           const std::string& externals_prefix,
                           const std::filesystem::path& folder) {
    // The registrations of the module's start-up.
    codegen::register_default_dispatchers();
    omp::register_omp_plugin();
    highway::register_highway_plugin();
    cuda::register_cuda_plugin();
    analysis::AnalysisManager analysis_manager(function);
    const auto header = folder / (function.name() + ".h");
    const auto source = folder / (function.name() + ".cpp");
    const std::pair<std::filesystem::path, std::filesystem::path> paths(folder, header);
    // The factory receives the address of a local, which is declared before it and therefore
    // outlives both the factory and the generator.
    auto snippets = std::make_shared<codegen::CodeSnippetFactory>(&paths);
    codegen::CPPCodeGenerator generator(function, analysis_manager, instrumentation_plan,
                                        arg_capture_plan, snippets, externals_prefix);
    generator.generate();
    if (!generator.as_source(header, source)) throw std::runtime_error("as_source failed");
    // The text is read back from disk, so what tests compare is the same text that the compiler is
    // given.
    GeneratedFiles files{read_file(header), read_file(source), {}};
    for (const auto& [name, snippet] : snippets->snippets()) {
        // Only snippets marked as files are written out separately and compiled on their own; the
        // others are skipped here.
        if (!snippet.is_as_file()) continue;
        const std::string file = name + "." + snippet.extension();
        // The entry is created empty on first use and appended to, and the stream rewrites the
        // whole file. The file and the entry in the result therefore stay equal, even if two
        // snippets lead to the same file name.
        std::string& text = files.snippets[file];
        text += snippet.stream().str() + "\n";
        std::ofstream(folder / file) << text;
    }
    return files;
}

// Loaded once with global symbols, so that a generated library finds them by their sonames
// without a search path of its own.
void load_runtime_libraries() {
    // A local static runs its initialiser once, even with several threads. If a library fails to
    // load, the exception leaves it uninitialised and the next call tries again. The handles are
    // not kept, so the libraries stay loaded until the process ends.
    static const bool loaded = [] {
        for (const char* name : {"libtovan_rtl.so", "libquillon.so"}) {
            const std::string path = std::string(VELK_RUNTIME_LIBRARY_DIR) + "/" + name;
            if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
            }
        }
        return true;
    }();
    (void)loaded;
}

// Joined with spaces and without quoting: the result is meant for error messages, not for a shell.
std::string command_text(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

} // namespace

GeneratedFiles generate_files(StructuredVELK& function, const std::string& externals_prefix) {
    auto instrumentation_plan = codegen::InstrumentationPlan::none(function);
    auto arg_capture_plan = codegen::ArgCapturePlan::none(function);
    return generate_files(function, *instrumentation_plan, *arg_capture_plan, externals_prefix);
}

GeneratedFiles generate_files(StructuredVELK& function,
                              codegen::InstrumentationPlan& instrumentation_plan,
                              codegen::ArgCapturePlan& arg_capture_plan,
                              const std::string& externals_prefix) {
    const std::filesystem::path folder = make_folder();
    try {
        GeneratedFiles files =
            write_files(function, instrumentation_plan, arg_capture_plan, externals_prefix, folder);
        std::filesystem::remove_all(folder);
        return files;
    } catch (...) {
        // Rethrown unchanged after the clean-up, since tests compare the generator's message word
        // for word.
        std::filesystem::remove_all(folder);
        throw;
    }
}

// Runs a program without a shell, so arguments with spaces or quotes arrive as they are. The list
// must begin with the program, which is looked up in PATH. Output goes to a file in a folder of
// its own, which leaves no pipe that could fill up and block the child.
CommandResult run_command(const std::vector<std::string>& args) {
    const std::filesystem::path log = make_folder() / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions take effect in this order: standard output is opened on the log first, then
    // standard error is pointed at it. The other way round, errors would go to the test's own
    // output. Sharing one open file also keeps the two streams in sequence.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    // The interface asks for non-const pointers but does not change the text. The strings belong
    // to args, which outlives the call.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The status stays -1 when the program cannot be started or is ended by a signal. Real exit
    // codes run from 0 to 255, so -1 cannot be mistaken for one.
    CommandResult result{-1, ""};
    if (rc == 0) {
        int status = 0;
        // Waiting comes before reading, otherwise the log could still be incomplete.
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.output = read_file(log);
    } else {
        result.output = "cannot start " + args.at(0);
    }
    std::filesystem::remove_all(log.parent_path());
    return result;
}

// The folder is made before anything can fail in the body. As a destructor does not run for an
// object whose constructor throws, build and compile_and_load have to remove it themselves.
CompiledFunction::CompiledFunction(StructuredVELK& function, const std::string& appended_source)
    : folder_(make_folder()) {
    auto instrumentation_plan = codegen::InstrumentationPlan::none(function);
    auto arg_capture_plan = codegen::ArgCapturePlan::none(function);
    build(function, *instrumentation_plan, *arg_capture_plan, appended_source);
}

CompiledFunction::CompiledFunction(StructuredVELK& function,
                                   codegen::InstrumentationPlan& instrumentation_plan,
                                   codegen::ArgCapturePlan& arg_capture_plan)
    : folder_(make_folder()) {
    build(function, instrumentation_plan, arg_capture_plan, "");
}

// Puts several functions into one library by including their sources in a single file. The files
// are named after the functions, so the names must differ.
CompiledFunction::CompiledFunction(const std::vector<StructuredVELK*>& functions,
                                   const std::string& appended_source)
    : folder_(make_folder()) {
    try {
        if (functions.empty()) throw std::invalid_argument("No function to compile");
        std::string library = "// Every function of the library.\n";
        for (StructuredVELK* function : functions) {
            // All sources end up in one translation unit, where externals or structures declared
            // by two functions would collide.
            if (!function->externals().empty() || !function->structures().empty()) {
                throw std::invalid_argument("Function " + function->name() +
                                            " cannot share a library with others");
            }
            auto instrumentation_plan = codegen::InstrumentationPlan::none(*function);
            auto arg_capture_plan = codegen::ArgCapturePlan::none(*function);
            GeneratedFiles files =
                write_files(*function, *instrumentation_plan, *arg_capture_plan, "", folder_);
            // Snippet files are named by element ids, which functions share.
            if (!files.snippets.empty()) {
                throw std::invalid_argument("Function " + function->name() +
                                            " has snippet files and cannot share a library");
            }
            // Only the first function's files are kept, so a compile error shows the source of
            // that one. Its name is also the symbol looked up after loading; the others are
            // reached through symbol().
            if (function == functions.front()) files_ = std::move(files);
            library += "#include \"" + function->name() + ".cpp\"\n";
        }
        // The extra source follows all includes and can therefore use every function of the
        // library.
        std::ofstream(folder_ / "library.cpp") << library << appended_source;
    } catch (...) {
        std::filesystem::remove_all(folder_);
        throw;
    }
    // Outside the try block, because compile_and_load cleans up after its own failures.
    compile_and_load(functions.front()->name(), "library.cpp");
}

void CompiledFunction::build(StructuredVELK& function,
                             codegen::InstrumentationPlan& instrumentation_plan,
                             codegen::ArgCapturePlan& arg_capture_plan,
                             const std::string& appended_source) {
    try {
        files_ = write_files(function, instrumentation_plan, arg_capture_plan, "", folder_);
        if (!appended_source.empty()) {
            // Appended only to the file on disk; files_ keeps the generated text without it.
            std::ofstream(folder_ / (function.name() + ".cpp"), std::ios::app) << appended_source;
        }
    } catch (...) {
        std::filesystem::remove_all(folder_);
        throw;
    }
    compile_and_load(function.name(), function.name() + ".cpp");
}

void CompiledFunction::compile_and_load(const std::string& name, const std::string& source_file) {
    try {
        const std::string lib = "-L" + std::string(VELK_RUNTIME_LIBRARY_DIR);
        const std::string inc = "-I" + std::string(VELK_RUNTIME_INCLUDE_DIR);
        const std::string object = (folder_ / (name + ".o")).string();
        const std::string library = (folder_ / ("lib" + name + ".so")).string();
        const std::vector<std::string> flags = {"-c", "-fPIC", "-O3", "-march=native",
                                                "-mtune=native", "-funroll-loops", "-fopenmp", inc};
        // The commands are collected first and run later in the same order, with the link last
        // because it needs the objects of the others. Collecting them also lets the sanitizer
        // flags be added in one place.
        std::vector<std::vector<std::string>> commands;
        std::vector<std::string> objects;
        bool highway = false;
        for (const auto& [file, text] : files_.snippets) {
            const std::string stem = std::filesystem::path(file).stem().string();
            const std::string snippet_object = (folder_ / (stem + ".o")).string();
            std::vector<std::string> command = {"clang-19"};
            command.insert(command.end(), flags.begin(), flags.end());
            // The file name decides how a snippet is built. For "highway_3.cpp" the stem is
            // "highway_3", so it is compiled for Highway's static target alone and goes to
            // "highway_3.o". One such kernel is enough to add the Highway library to the link.
            const bool kernel = stem.starts_with("highway_");
            if (kernel) command.push_back("-DHWY_COMPILE_ONLY_STATIC=1");
            command.insert(command.end(), {(folder_ / file).string(), "-o", snippet_object});
            if (kernel) command.push_back("-lhwy");
            command.push_back("-lm");
            highway = highway || kernel;
            commands.push_back(command);
            objects.push_back(snippet_object);
        }
        std::vector<std::string> compile = {"clang-19"};
        compile.insert(compile.end(), flags.begin(), flags.end());
        compile.insert(compile.end(), {lib, (folder_ / source_file).string(), "-o", object});
        commands.push_back(compile);
        objects.push_back(object);
        std::vector<std::string> link = {"clang-19", "-shared", "-fopenmp", "-fPIC", "-O3", lib, inc};
        link.insert(link.end(), objects.begin(), objects.end());
        if (highway) link.push_back("-lhwy");
        // Libraries come after the objects that use them, as a linker working from left to right
        // may otherwise drop them before they are needed.
        link.insert(link.end(), {"-ltovan_rtl", "-lquillon", "-lblas", "-lm", "-lstdc++", "-o",
                                 library});
        commands.push_back(link);
        if (VELK_KERNEL_SANITIZE) {
            // The kernel reports through the sanitizer runtime of this test program, which it
            // finds when it is loaded; a kernel built without the flags would be unchecked.
            for (auto& command : commands) {
                // Inserted right behind the compiler's name, in the link command as well as the
                // compile commands. With recovery switched off, the first report ends the program
                // instead of letting the test go on.
                command.insert(command.begin() + 1,
                               {"-fsanitize=address,undefined", "-fno-sanitize-recover=all"});
            }
        }
        for (const auto& command : commands) {
            CommandResult result = run_command(command);
            // Stops at the first failure, including a compiler that could not be started. The
            // message carries the generated text because the folder is gone by the time anyone
            // reads it.
            if (result.status != 0) {
                std::string snippets;
                for (const auto& [file, text] : files_.snippets) {
                    snippets += "\n--- " + file + " ---\n" + text;
                }
                throw std::runtime_error("Compilation failed: " + command_text(command) + "\n" +
                                         result.output + "\n--- source ---\n" + files_.source +
                                         snippets);
            }
        }

        // Has to come before the generated library is opened, whose references to these libraries
        // could not be resolved otherwise. That library is opened with local symbols, so functions
        // of the same name from several tests do not get mixed up.
        load_runtime_libraries();
        handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
        // The name is looked up exactly as spelled, so it is found only if the function is
        // exported with C linkage.
        symbol_ = dlsym(handle_, name.c_str());
        if (symbol_ == nullptr) throw std::runtime_error("no symbol " + name);
    } catch (...) {
        // If only the symbol lookup failed, the library is already open and is closed before its
        // file is removed.
        if (handle_ != nullptr) dlclose(handle_);
        std::filesystem::remove_all(folder_);
        throw;
    }
}

// Runs only for an object that was built completely, so the library is open at this point.
// Pointers obtained from it must not be used afterwards.
CompiledFunction::~CompiledFunction() {
    dlclose(handle_);
    std::filesystem::remove_all(folder_);
}

// Returns null for an unknown name, unlike the constructor, which throws. Callers have to check
// the result before casting and calling it.
void* CompiledFunction::symbol(const std::string& name) const {
    return dlsym(handle_, name.c_str());
}

} // namespace velk::test_support
