// Parser fuzz target: any text either fails with ParseError or reads as an expression whose
// printed form reads back as an equal expression with the same text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "symbolic/core/symcore.h"

namespace {

bool has_nan(const symcore::Basic& e) {
    if (symcore::is_a<symcore::NaN>(e)) return true;
    for (const auto& a : e.get_args())
        if (has_nan(*a)) return true;
    return false;
}

int depth(const symcore::Basic& e) {
    int d = 0;
    for (const auto& a : e.get_args()) d = std::max(d, depth(*a));
    return d + 1;
}

[[noreturn]] void report_mismatch(const std::string& input, const std::string& printed, const std::string& what) {
    auto cut = [](const std::string& s) { return s.size() > 400 ? s.substr(0, 400) + "..." : s; };
    std::fprintf(stderr, "round trip failed: %s\n  input:   %s\n  printed: %s\n", cut(what).c_str(),
                 cut(input).c_str(), cut(printed).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    symcore::RCP<const symcore::Basic> e;
    try {
        e = symcore::parse(input);
    } catch (const symcore::ParseError&) {
        return 0;
    }
    if (has_nan(*e)) return 0;  // "nan" reads back as a symbol by design
    // The printed form may need up to about three parser nesting levels per expression level
    // (a parenthesis, a sign, a power); deeper expressions can exceed the parser's limit.
    if (depth(*e) > 60) return 0;
    std::string printed = symcore::str(*e);
    symcore::RCP<const symcore::Basic> back;
    try {
        back = symcore::parse(printed);
    } catch (const symcore::ParseError& err) {
        report_mismatch(input, printed, std::string("printed text does not parse: ") + err.what());
    }
    if (!symcore::eq(*e, *back)) report_mismatch(input, printed, "reads back as " + symcore::str(*back));
    if (symcore::str(*back) != printed) report_mismatch(input, printed, "prints differently after reading back");
    return 0;
}
