/*
 * Keeps one growing text buffer per name, so emitters that ask for the same snippet at different
 * times append to the same text. A request finds the existing entry or builds a new one in the
 * map, and the extension must agree between requests. The paths given at construction are stored
 * for the code that writes the files.
 */
#include "codegen/code_snippet_factory.h"

#include <stdexcept>
#include <tuple>

namespace velk::codegen {

CodeSnippetFactory::CodeSnippetFactory(
    const std::pair<std::filesystem::path, std::filesystem::path>* paths)
    : output_folder_(paths ? paths->first : std::filesystem::path(".")),
      header_path_(paths ? paths->second : std::filesystem::path()) {}

CodeSnippet& CodeSnippetFactory::require(const std::string& name, const std::string& extension,
                                         bool as_file) {
    if (auto it = snippets_.find(name); it != snippets_.end()) {
        const CodeSnippet& existing = it->second;
        if (existing.extension() != extension) {
            throw std::runtime_error("Code snippet " + name + " already exists with '." +
                                     existing.extension() + "', but was required with '." +
                                     extension + "'");
        }
        return it->second;
    }
    // The snippet is built inside the map entry because it can be neither copied nor moved. The
    // name is used twice, as key and as the snippet's own name.
    auto [it, inserted] = snippets_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                                            std::forward_as_tuple(extension, as_file, name));
    return it->second;
}

std::string CodeSnippetFactory::header_include() const {
    std::string name;
    if (!header_path_.empty() && header_path_.has_filename()) {
        // Quotes and backslashes escaped, so the name cannot end the directive early.
        for (const char c : header_path_.filename().string()) {
            if (c == '"' || c == '\\') name += '\\';
            name += c;
        }
    }
    return "#include \"" + name + "\"";
}

} // namespace velk::codegen
