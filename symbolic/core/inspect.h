#pragma once

// Walks over sub-expressions. Each distinct sub-expression is visited once, root included.

#include <functional>

#include "symbolic/core/basic.h"
#include "symbolic/core/symbol.h"

namespace symcore {

// Every distinct sub-expression (root included) for which the predicate holds.
set_basic collect(const RCP<const Basic>& e, const std::function<bool(const Basic&)>& pred);

set_basic free_symbols(const RCP<const Basic>& e);        // symbols, function arguments searched
bool has_symbol(const Basic& e, const Symbol& s);        // also inside function-symbol arguments
set_basic function_symbols(const RCP<const Basic>& e);    // every FunctionSymbol, subclasses included
set_basic products(const RCP<const Basic>& e);            // every Mul
set_basic infinities(const RCP<const Basic>& e);          // every Infty

} // namespace symcore
