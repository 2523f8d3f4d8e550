#pragma once

// What expression text makes of a name that was meant as a symbol of that name. A container of
// such a name changes meaning the first time an expression holding it is read or printed: an
// argument oo reads as infinity, __tovan_nullptr as the null address, and a pointer abs indexed
// as abs(i) as an absolute value. The name rules refuse these names (ir/name_rules.h).

#include <string_view>

namespace velk {
namespace symbolic {

enum class ReaderMeaning {
    None,
    // The core reader's constants (oo, zoo, True, False) and the words parse reads as 1 and 0.
    Constant,
    // The core reader's functions, and the function symbols the system gives a meaning
    // (special_functions.h).
    Function,
    // The names symbol() refuses and the null pointer symbol.
    ReservedSymbol,
};

ReaderMeaning reader_meaning(std::string_view name);

} // namespace symbolic
} // namespace velk
