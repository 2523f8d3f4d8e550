#include "symbolic/reader_names.h"

#include <algorithm>
#include <iterator>

#include "symbolic/core/parser.h"

namespace velk {
namespace symbolic {

namespace {

// parse reads these as the integers 1 and 0.
constexpr std::string_view parsed_words[] = {"true", "false"};

// Made by special_functions.h and printed by name in generated code.
constexpr std::string_view special_functions[] = {
    "iabs", "zext_i64", "trunc_i32", "dynamic_sizeof", "malloc_usable_size", "sizeof",
};

// symbol() refuses the first three; the last is the null pointer itself.
constexpr std::string_view reserved_symbols[] = {"null", "NULL", "nullptr", "__tovan_nullptr"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

} // namespace

ReaderMeaning reader_meaning(std::string_view name) {
    switch (symcore::reader_word(name)) {
    case symcore::ReaderWord::Constant: return ReaderMeaning::Constant;
    case symcore::ReaderWord::Function: return ReaderMeaning::Function;
    case symcore::ReaderWord::None: break;
    }
    if (listed(parsed_words, name)) return ReaderMeaning::Constant;
    if (listed(special_functions, name)) return ReaderMeaning::Function;
    if (listed(reserved_symbols, name)) return ReaderMeaning::ReservedSymbol;
    return ReaderMeaning::None;
}

} // namespace symbolic
} // namespace velk
