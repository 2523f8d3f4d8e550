/*
 * Checks names against the function's containers and throws at the first unknown one. The type
 * overload passes its size and storage expressions to the expression overload, which passes each
 * symbol to check_known_symbol.
 */
#include "ir/known_symbols.h"

#include "ir/exceptions.h"
#include "ir/function.h"
#include "symbolic/special_functions.h"
#include "types/array.h"
#include "types/pointer.h"

namespace velk {

void check_known_symbol(const Function& function, const std::string& name,
                        const std::string& where) {
    if (function.exists(name)) return;
    const symbolic::Symbol symbol = symcore::symbol(name);
    // These names are accepted although the function has no container for them.
    if (symbolic::is_nullptr(symbol) || symbolic::is_nv(symbol)) return;
    throw InvalidVELKException("Symbol " + name + " in " + where +
                               " is not a container of the function");
}

void check_known_symbols(const Function& function, const symbolic::Expression& expression,
                         const std::string& where) {
    // A null expression has no symbols to check, so callers can pass optional sizes directly.
    if (expression.is_null()) return;
    for (const symbolic::Symbol& symbol : symbolic::atoms(expression)) {
        check_known_symbol(function, symbol->get_name(), where);
    }
}

void check_known_symbols(const Function& function, const types::IType& type,
                         const std::string& where) {
    check_known_symbols(function, type.storage_type().allocation_size(), where);
    check_known_symbols(function, type.storage_type().arg(), where);
    if (const auto* array = dynamic_cast<const types::Array*>(&type)) {
        check_known_symbols(function, array->num_elements(), where);
        // The recursion repeats the storage checks at each level: an array of N pointers to arrays
        // of M checks N, then M.
        check_known_symbols(function, array->element_type(), where);
    } else if (const auto* pointer = dynamic_cast<const types::Pointer*>(&type)) {
        // A pointer without a pointee type ends the descent.
        if (pointer->has_pointee_type()) check_known_symbols(function, pointer->pointee_type(), where);
    }
}

} // namespace velk
