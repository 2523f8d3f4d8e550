#include "python/highway_prelude.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "codegen/fixed_includes.h"
#include "python/content_digest.h"
#include "targets/highway/highway_map_dispatcher.h"

namespace velk::python {

namespace {

// A '-' stands in no name of a function's own files (its name is an identifier): removing the
// folder's older preludes cannot touch them.
const std::string prefix = "highway-prelude.";

// Instantiating in the precompiled header the templates its own inline code uses spares every
// kernel compile that work (four times as fast), with the same object code.
const std::vector<std::string> build_flags = {"-fpch-instantiate-templates"};

std::string prelude_text() {
    std::string text;
    for (const char* header : codegen::fixed_includes) {
        text += "#include " + std::string(header) + "\n";
    }
    for (const char* header : highway::kernel_includes) {
        text += "#include " + std::string(header) + "\n";
    }
    return text;
}

// Written beside its place and renamed into it: the header is kept for later compiles, so it
// must never stand there cut short.
void write_whole(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path partial =
        path.string() + "." + std::to_string(::getpid()) + ".partial";
    std::ofstream file(partial, std::ios::out | std::ios::trunc);
    file << text;
    file.close();
    std::error_code error;
    if (file) std::filesystem::rename(partial, path, error);
    if (!file || error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw std::runtime_error("Failed to write file: " + path.string());
    }
}

} // namespace

HighwayPrelude::HighwayPrelude(const std::filesystem::path& folder,
                               std::vector<std::string> kernel_flags)
    // Absolute, as the precompiled header records its header's path, to be found again
    // whatever the working folder of a later compile.
    : folder_(std::filesystem::absolute(folder)), kernel_flags_(std::move(kernel_flags)),
      text_(prelude_text()) {
    ContentDigest digest;
    digest.add(text_);
    for (const std::string& flag : kernel_flags_) digest.add(flag);
    for (const std::string& flag : build_flags) digest.add(flag);
    stem_ = prefix + digest.hex().substr(0, 16);
}

std::vector<std::string> HighwayPrelude::use_arguments() const {
    return {"-include-pch", (folder_ / (stem_ + ".pch")).string()};
}

bool HighwayPrelude::kept() const {
    std::error_code error;
    return std::filesystem::is_regular_file(folder_ / (stem_ + ".h"), error) &&
           std::filesystem::is_regular_file(folder_ / (stem_ + ".pch"), error);
}

CompilerRuns::Run HighwayPrelude::build_run() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && !name.starts_with(stem_ + ".")) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    const std::filesystem::path header = folder_ / (stem_ + ".h");
    write_whole(header, text_);

    const std::filesystem::path pch = folder_ / (stem_ + ".pch");
    const std::filesystem::path partial = pch.string() + ".partial";
    std::vector<std::string> arguments = kernel_flags_;
    arguments.insert(arguments.end(), build_flags.begin(), build_flags.end());
    arguments.insert(arguments.end(),
                     {"-x", "c++-header", header.string(), "-o", partial.string()});
    return {"clang-19", std::move(arguments), partial, std::nullopt, pch};
}

bool HighwayPrelude::turned_down(const std::string& diagnostics) const {
    // Most such errors name the file; those of a compiler of another version name its format.
    for (const std::string& sign :
         {(folder_ / (stem_ + ".pch")).string(), std::string("PCH file"),
          std::string("precompiled header")}) {
        if (diagnostics.find(sign) != std::string::npos) return true;
    }
    return false;
}

void HighwayPrelude::discard() const {
    std::error_code ignored;
    std::filesystem::remove(folder_ / (stem_ + ".pch"), ignored);
}

} // namespace velk::python
