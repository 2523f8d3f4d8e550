#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "codegen/code_snippet.h"
#include "ir/ordered_map.h"

namespace velk::codegen {

// The snippets of one generation run, unique by name. Emitters ask for a snippet by name and
// append to its printer; the generator places "init_once" and "deinit_once" in the function
// body and the compile driver writes the snippets marked as files into the output folder.
class CodeSnippetFactory {
public:
    // In the order first required, so snippets are written out in the same order every run.
    using Snippets = OrderedMap<std::string, CodeSnippet>;

    // With paths: (output folder, header path); without: "." and an empty header path.
    explicit CodeSnippetFactory(
        const std::pair<std::filesystem::path, std::filesystem::path>* paths = nullptr);
    CodeSnippetFactory(const CodeSnippetFactory&) = delete;
    CodeSnippetFactory& operator=(const CodeSnippetFactory&) = delete;
    virtual ~CodeSnippetFactory() = default;

    // The snippet of that name, created empty on first request. A later request under another
    // extension throws std::runtime_error; the file flag of the first request stays.
    CodeSnippet& require(const std::string& name, const std::string& extension, bool as_file);

    // Never creates a snippet: end() of snippets() when there is none.
    Snippets::iterator find(const std::string& name) { return snippets_.find(name); }
    Snippets::const_iterator find(const std::string& name) const { return snippets_.find(name); }

    const Snippets& snippets() const { return snippets_; }
    Snippets& snippets() { return snippets_; }

    const std::filesystem::path& output_folder() const { return output_folder_; }
    const std::filesystem::path& header_path() const { return header_path_; }
    // The line that makes a snippet file see the main source's declarations:
    // '#include "<header file name>"' (an empty name without a header path).
    std::string header_include() const;

private:
    Snippets snippets_;
    std::filesystem::path output_folder_;
    std::filesystem::path header_path_;
};

} // namespace velk::codegen
