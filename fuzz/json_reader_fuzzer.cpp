// JSON reader fuzz target: any bytes either fail to parse as JSON, are refused by the function
// reader with an exception, or give a function whose document reads back into a function
// with the same document.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "serializer/json_serializer.h"

namespace {

using velk::serializer::json;
using velk::serializer::JSONSerializer;

[[noreturn]] void report(const std::string& what, const json& document) {
    std::string text = document.dump();
    if (text.size() > 2000) text = text.substr(0, 2000) + "...";
    std::fprintf(stderr, "round trip failed: %s\n  document: %s\n", what.c_str(), text.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json document = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return 0;

    JSONSerializer serializer;
    json written;
    try {
        auto function = serializer.deserialize(document);
        written = serializer.serialize(*function, nullptr, nullptr);
    } catch (const std::exception&) {
        return 0;  // refused input, or a value the form cannot write (NaN)
    }

    // What was read and written must read again and give the same document.
    json again = written;
    try {
        auto function = serializer.deserialize(again);
        if (serializer.serialize(*function, nullptr, nullptr) != written) {
            report("the document changed", written);
        }
    } catch (const std::exception& e) {
        // The parser's nesting limit is the one known way a written text may not read back:
        // the core prints a chain of powers with more nesting than the chain was read with.
        if (std::string(e.what()).find("nested deeper than") != std::string::npos) return 0;
        report(std::string("the written document is refused: ") + e.what(), written);
    }
    return 0;
}
