#pragma once

#include <string>

#include "symbolic/symbolic.h"

namespace velk {

class Function;
namespace types {
class IType;
}

// Generated code spells every symbol of an expression as a plain identifier. One that names
// nothing of the function would not fail there: it compiles into whatever the included headers
// declare under that name (RAND_MAX, M_PI, a C library function). So every symbol must be a
// container of the function, the null pointer or a GPU index symbol; names of function symbols
// are the printers' concern. Throws InvalidVELKException "Symbol <name> in <where> is not a
// container of the function".
void check_known_symbol(const Function& function, const std::string& name, const std::string& where);
void check_known_symbols(const Function& function, const symbolic::Expression& expression,
                         const std::string& where);
// The sizes and storage expressions of a type, element and pointee types included.
void check_known_symbols(const Function& function, const types::IType& type,
                         const std::string& where);

} // namespace velk
