/*
 * Decides whether a name may stand as an identifier in generated code, and says what is wrong when
 * it may not. The checks share one core, identifier_problem, which wants a plain identifier that
 * is neither a keyword nor a header macro; container, structure, function and connector names each
 * add their own conditions around it. A check reports only the first problem it meets, so the
 * order of the tests decides the message. Problems come back as sentence endings for the caller to
 * put after the name, and only the connector check throws.
 */
#include "ir/name_rules.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "ir/exceptions.h"
#include "symbolic/reader_names.h"

namespace velk {

namespace {

// Sorted, for the binary search below.
constexpr std::string_view keywords[] = {
    "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool", "_Complex", "_Decimal128",
    "_Decimal32", "_Decimal64", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert",
    "_Thread_local", "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor",
    "bool", "break", "case", "catch", "char", "char16_t", "char32_t", "char8_t", "class",
    "co_await", "co_return", "co_yield", "compl", "concept", "const", "const_cast", "consteval",
    "constexpr", "constinit", "continue", "decltype", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "restrict", "return", "short", "signed",
    "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "template", "this",
    "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "typeof",
    "typeof_unqual", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "xor", "xor_eq",
    // Spellings the compilers of generated code also reserve.
    "__asm__", "__attribute__", "__restrict", "__restrict__", "__typeof__", "_Float128",
    "_Float16", "_Float32", "_Float64", "__int128", "__float128", "__fp16", "__bf16",
};

// Generated at build time from the headers that generated code includes.
constexpr std::string_view include_macros[] = {
#include "ir/include_macros.inc"
};

// Prefixes of the identifiers that generated code and its runtime declare for themselves.
constexpr std::string_view reserved_prefixes[] = {"__tovan_", "__TOVAN_", "__capture_ctx"};

// The families of reserved names the system gives its own containers and structures.
constexpr std::string_view system_container_prefixes[] = {"__tovan_cuda_",
                                                          "__tovan_out_local_storage_"};
// Only structure_name_problem exempts this prefix; as a container name, "__tovan_vec_x" is still
// refused.
constexpr std::string_view system_structure_prefix = "__tovan_vec_";

// The functions generated code calls, so no generated function may take their names: the C
// library's (the math functions in their double, float and long double forms), BLAS, cuBLAS
// and the CUDA runtime's. Sorted, for the binary search below.
constexpr std::string_view math_stems[] = {
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "cbrt", "ceil", "copysign",
    "cos", "cosh", "erf", "erfc", "exp", "exp10", "exp2", "expm1", "fabs", "fdim", "floor",
    "fma", "fmax", "fmin", "fmod", "frexp", "hypot", "ilogb", "ldexp", "lgamma", "llrint",
    "llround", "log", "log10", "log1p", "log2", "logb", "lrint", "lround", "modf",
    "nearbyint", "nextafter", "nexttoward", "pow", "remainder", "rint", "round", "roundeven",
    "scalbln", "scalbn", "sin", "sinh", "sqrt", "tan", "tanh", "tgamma", "trunc",
};
// New entries go in by byte value: uppercase letters, then the underscore, then lowercase letters.
// Unlike the math stems, these names are matched whole, with no suffix forms.
constexpr std::string_view called_functions[] = {
    "__builtin_trap", "__builtin_unreachable", "__syncthreads", "alloca", "calloc",
    "cblas_ddot", "cblas_dgemm", "cblas_sdot", "cblas_sgemm", "cublasCreate", "cublasCreate_v2",
    "cublasDdot_64", "cublasDestroy", "cublasDestroy_v2", "cublasDgemm_64", "cublasSdot_64",
    "cublasSgemm_64", "cudaDeviceSynchronize", "cudaFree", "cudaGetErrorString",
    "cudaGetLastError", "cudaMalloc", "cudaMemcpy", "cudaSetDevice", "fprintf", "free", "isnan",
    "malloc", "malloc_usable_size", "memcpy", "memmove", "memset", "printf",
};

// std::binary_search may miss entries of an unsorted list, which would let a taken function name
// through, so a misplaced entry stops the build instead.
static_assert(std::is_sorted(std::begin(math_stems), std::end(math_stems)));
static_assert(std::is_sorted(std::begin(called_functions), std::end(called_functions)));

// N is deduced from the array argument, so prefix lists of different lengths can be passed without
// a separate count.
template <std::size_t N>
bool starts_with_any(std::string_view name, const std::string_view (&prefixes)[N]) {
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool is_called_function(std::string_view name) {
    // Taking the list as const auto& keeps its array type, which std::begin and std::end need and
    // which differs in length between the two lists.
    auto listed = [](const auto& list, std::string_view n) {
        return std::binary_search(std::begin(list), std::end(list), n);
    };
    // The full name is looked up before any suffix is cut, since some stems end in f or l
    // themselves: "erf" and "ceil" match here, while cutting them would leave "er" and "cei".
    if (listed(called_functions, name) || listed(math_stems, name)) return true;
    // sinf, sinl: the float and long double forms.
    if (name.ends_with('f') || name.ends_with('l')) {
        // Just one letter is cut, and only the math stems are searched: "sinf" becomes "sin" and
        // matches, "sinff" becomes "sinf" and does not, and "freef" is no match although "free" is
        // listed.
        return listed(math_stems, name.substr(0, name.size() - 1));
    }
    return false;
}

const char* reader_problem(std::string_view name) {
    switch (symbolic::reader_meaning(name)) {
    case symbolic::ReaderMeaning::None: return nullptr;
    case symbolic::ReaderMeaning::Constant: return "is a constant of the expression reader";
    case symbolic::ReaderMeaning::Function: return "is a function of the expression reader";
    case symbolic::ReaderMeaning::ReservedSymbol:
        return "is a reserved symbol of the expression reader";
    }
    // Reached only for a value that no case above handles; such a name counts as having no
    // problem.
    return nullptr;
}

constexpr const char* reserved = "is reserved for generated code";

// Plain ASCII ranges do not depend on the locale, and bytes outside ASCII fail both tests, so
// accented letters never pass as part of an identifier.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

const char* refused_name_character(std::string_view name) {
    // The order decides which word is reported when a name holds several refused characters.
    static constexpr std::array<std::pair<char, const char*>, 23> refused = {{
        {'.', "dot"},
        {' ', "space"},
        {'(', "parenthesis"},
        {')', "parenthesis"},
        {'[', "bracket"},
        {']', "bracket"},
        {'*', "star"},
        {'&', "ampersand"},
        {'!', "bang"},
        {'~', "tilde"},
        {'`', "backtick"},
        {'"', "quote"},
        {'\'', "single quote"},
        {';', "semicolon"},
        {':', "colon"},
        {',', "comma"},
        {'=', "equal sign"},
        {'+', "plus sign"},
        {'-', "minus sign"},
        {'/', "slash"},
        {'%', "percent sign"},
        {'^', "caret"},
        {'|', "pipe"},
    }};
    // The outer loop runs over the table, not the name, so table order wins over position: "a b.c"
    // yields "dot" although the space comes first in the name.
    for (const auto& [character, word] : refused) {
        if (name.find(character) != std::string_view::npos) {
            return word;
        }
    }
    return nullptr;
}

bool is_keyword(std::string_view name) {
    // The compiler spellings follow "xor_eq" in the list, so the array as a whole is not in byte
    // order and the search needs a sorted copy. It is built once, on the first call, and its views
    // stay valid because they point at string literals.
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> copy(std::begin(keywords), std::end(keywords));
        std::sort(copy.begin(), copy.end());
        return copy;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

bool is_include_macro(std::string_view name) {
    static const std::vector<std::string_view> sorted = [] {
        // Sorting a copy here means the search does not depend on the order in which the generated
        // list arrives.
        std::vector<std::string_view> copy(std::begin(include_macros), std::end(include_macros));
        std::sort(copy.begin(), copy.end());
        return copy;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

bool is_reserved_for_generated_code(std::string_view name) {
    return starts_with_any(name, reserved_prefixes);
}

std::string name_problem(std::string_view name) {
    if (const char* word = refused_name_character(name)) return std::string("contains a ") + word;
    // This must come before identifier_problem, which refuses an empty name.
    if (name.empty()) return {};
    if (const char* problem = identifier_problem(name)) return problem;
    if (const char* problem = reader_problem(name)) return problem;
    // The exemption lifts only the reserved-prefix rule: "__tovan_cuda_x" passes here, but it has
    // already had to pass the character, identifier and reader checks above.
    if (is_reserved_for_generated_code(name) &&
        !starts_with_any(name, system_container_prefixes)) {
        return reserved;
    }
    return {};
}

std::string structure_name_problem(std::string_view name) {
    // Asked first for the sake of the message: "a.b" is reported as containing a dot, where
    // identifier_problem would only call it not a plain identifier.
    if (const char* word = refused_name_character(name)) return std::string("contains a ") + word;
    if (const char* problem = identifier_problem(name)) return problem;
    if (is_reserved_for_generated_code(name) && !name.starts_with(system_structure_prefix)) {
        return reserved;
    }
    return {};
}

const char* function_name_problem(std::string_view name) {
    if (const char* problem = identifier_problem(name)) return problem;
    // No system prefix is exempt here, so a function cannot be called "__tovan_cuda_x" even though
    // a container can.
    if (is_reserved_for_generated_code(name)) return reserved;
    if (is_called_function(name)) return "is a function the generated code calls";
    if (name == "main") return "is the entry point of a C program";
    return nullptr;
}

bool is_plain_identifier(std::string_view name) {
    // The emptiness test has to come first, because front() on an empty view is undefined.
    return !name.empty() && is_letter(name.front()) &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_letter(c) || is_digit(c); });
}

const char* identifier_problem(std::string_view name) {
    if (!is_plain_identifier(name)) return "is not a plain identifier";
    if (is_keyword(name)) return "is a C or C++ keyword";
    if (is_include_macro(name)) return "is a macro of the generated code's headers";
    return nullptr;
}

// Reserved prefixes and reader names are not checked for connectors, so a name that name_problem
// refuses on those grounds can still pass here.
void check_connector_name(std::string_view name) {
    if (const char* problem = identifier_problem(name)) {
        throw InvalidVELKException("Connector " + std::string(name) + " " + problem);
    }
}

} // namespace velk
