/*
 * A symbol's hash, equality and ordering all come from its name, so equal names hash alike.
 */
#include "symbolic/core/symbol.h"

namespace symcore {

Symbol::Symbol(std::string name) : Basic(type_code_id), name_(std::move(name)) {
    std::size_t h = 0x2545f4914f6cdd1dULL;
    // Reads the member because the parameter has been moved from.
    hash_combine(h, hash_string(name_));
    set_hash(h);
}

bool Symbol::equals_same(const Basic& o) const {
    return name_ == down_cast<Symbol>(o).name_;
}

int Symbol::compare_same(const Basic& o) const {
    int c = name_.compare(down_cast<Symbol>(o).name_);
    // Only the sign of compare is specified; this gives -1, 0 or 1.
    return (c > 0) - (c < 0);
}

RCP<const Symbol> symbol(const std::string& name) { return make_rcp<const Symbol>(name); }

} // namespace symcore
