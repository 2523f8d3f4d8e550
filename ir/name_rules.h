#pragma once

#include <string>
#include <string_view>

namespace velk {

// The naming rules of everything that generated code spells as an identifier. The builder,
// validation, the document reader and the code printers all ask these functions, so a name
// that one of them admits is never refused by another.

// Container names must stay plain identifiers wherever they are printed (generated code,
// integer-set map text, JSON). Returns the word naming the first refused character found in
// `name`, checking the refused characters in a fixed order (dot, space, parentheses,
// brackets, star, ampersand, bang, tilde, backtick, quotes, semicolon, colon, comma, equal,
// plus and minus signs, slash, percent sign, caret, pipe), or nullptr when the name passes.
// The empty name passes.
const char* refused_name_character(std::string_view name);

// Whether the name is a keyword of C (C23) or C++ (C++23), the alternative tokens such as
// "and" and "not" included: generated code cannot declare or call anything by such a name.
bool is_keyword(std::string_view name);

// Whether the name is a macro that the headers of generated code define (the list is derived
// from those headers when the system is built): the preprocessor would replace the name by
// the macro's text, so a container of that name would be a constant or a call instead.
bool is_include_macro(std::string_view name);

// Whether the name has a prefix under which generated code and its runtime declare their own
// identifiers ("__tovan_", "__TOVAN_", "__capture_ctx": __tovan_metadata_t, __capture_ctx,
// __tovan_capture_init, ...).
bool is_reserved_for_generated_code(std::string_view name);

// What is wrong with a container name, as the end of a message that starts with the name
// ("contains a dot", "is not a plain identifier", "is a C or C++ keyword", "is a macro of the
// generated code's headers", "is a constant of the expression reader", "is a function of the
// expression reader", "is a reserved symbol of the expression reader", "is reserved for
// generated code"), or the empty text when the name passes. The refused characters are named
// first; the empty name passes. The names the system gives its own containers (device copies
// "__tovan_cuda_<name>", out-local storage "__tovan_out_local_storage_<name>") pass: functions
// that transformations changed hold them, and their documents are read back (clones, answers
// of the tuning service).
std::string name_problem(std::string_view name);

// The same for a structure name, which becomes a C type name: the empty name is "not a plain
// identifier", and names the expression reader gives a meaning pass (no expression holds
// them). The vector structures the builder defines ("__tovan_vec_<kind>_<count>") pass.
std::string structure_name_problem(std::string_view name);

// What is wrong with a function name, which becomes the exported symbol of the generated
// library and the stem of its files: identifier_problem, then "is reserved for generated
// code", "is a function the generated code calls" (C library, BLAS and CUDA functions) or "is
// the entry point of a C program" (main); nullptr when the name passes.
const char* function_name_problem(std::string_view name);

// A letter or underscore, then letters, digits and underscores.
bool is_plain_identifier(std::string_view name);

// The rule of every name: a plain identifier that is neither a keyword nor a macro of the
// headers of generated code. Returns "is not a plain identifier", "is a C or C++ keyword",
// "is a macro of the generated code's headers", or nullptr when the name passes. Connector names become local variables of generated code verbatim.
const char* identifier_problem(std::string_view name);

// The connector rule: throws InvalidVELKException "Connector <name> is not a plain identifier"
// (or "... is a C or C++ keyword") unless the name passes identifier_problem. Every connector
// of a code node (tasklet and library-node inputs and outputs, "_in", "__alpha", ...) is held
// to it where it is created, read, validated and printed. The fixed words "void", "ref" and
// "deref" on the access-node side of a memlet are never printed and never go through here.
void check_connector_name(std::string_view name);

} // namespace velk
