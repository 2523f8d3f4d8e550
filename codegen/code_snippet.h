#pragma once

#include <string>

#include "codegen/pretty_printer.h"

namespace velk::codegen {

class CodeSnippetFactory;

// A named piece of generated code that does not belong where its emitter is working: text the
// function runs first or last ("init_once", "deinit_once") or a whole extra source file.
// Created only by CodeSnippetFactory; name, extension and file flag never change, only the
// text grows.
class CodeSnippet {
public:
    CodeSnippet(const CodeSnippet&) = delete;
    CodeSnippet& operator=(const CodeSnippet&) = delete;

    PrettyPrinter& stream() { return stream_; }
    const PrettyPrinter& stream() const { return stream_; }
    // Without the dot, as in "cu" or "cpp".
    const std::string& extension() const { return extension_; }
    bool is_as_file() const { return as_file_; }
    const std::string& name() const { return name_; }

    // Public only so the factory's map can build it in place; use CodeSnippetFactory::require.
    CodeSnippet(std::string extension, bool as_file, std::string name)
        : extension_(std::move(extension)), as_file_(as_file), name_(std::move(name)) {}

private:
    PrettyPrinter stream_{0, false};
    std::string extension_;
    bool as_file_;
    std::string name_;
};

} // namespace velk::codegen
