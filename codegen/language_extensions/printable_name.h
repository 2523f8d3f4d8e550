#pragma once

#include <string_view>

namespace velk::codegen {

// Every name that a language extension or symbolic printer writes into generated code goes
// through here. Names come from loaded or received documents, and the builder's name rule
// lets through characters that could change the program text around the name: control
// characters (newline, tab, carriage return, ...), backslash (line splicing), '#'
// (directives), braces and angle brackets. Such a name, a C or C++ keyword (which cannot
// name anything) and a macro of the included headers (which the preprocessor replaces)
// throw InvalidVELKException naming it; every other name (letters, digits, '_', '$', '.',
// non-ASCII bytes, ...) passes unchanged. Literals are not names: they go
// through the literal rule (ir/literal_rule.h) instead.
void check_printable_name(std::string_view name);

} // namespace velk::codegen
