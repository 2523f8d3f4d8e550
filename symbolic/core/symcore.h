#pragma once

// The symbolic core: immutable expression nodes behind shared handles, canonical
// construction, substitution, expansion, a polynomial view, a parser and printers.

#include "symbolic/core/add.h"
#include "symbolic/core/arithmetic.h"
#include "symbolic/core/basic.h"
#include "symbolic/core/functions.h"
#include "symbolic/core/inspect.h"
#include "symbolic/core/integer_class.h"
#include "symbolic/core/logic.h"
#include "symbolic/core/mul.h"
#include "symbolic/core/number.h"
#include "symbolic/core/parser.h"
#include "symbolic/core/polynomial.h"
#include "symbolic/core/pow.h"
#include "symbolic/core/printers.h"
#include "symbolic/core/subs.h"
#include "symbolic/core/symbol.h"
#include "symbolic/core/visitor.h"
