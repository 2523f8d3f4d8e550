#pragma once

#include <sstream>
#include <string>

#include "ir/function.h"
#include "symbolic/core/printers.h"
#include "types/type.h"

namespace velk::codegen {

// Whether a symbol is printed as a read widened to long long: integer containers of any kind
// but Int64 up to 64 bits (Bool, the narrow kinds, the unsigned ones up to UInt64) and the GPU
// index symbols. Generated code thus computes every integer expression as the symbolic layer
// does, in 64-bit signed arithmetic, instead of in int or in unsigned arithmetic where C's
// conversions would take it. Int64 symbols print bare (int64_t is already that type), and the
// 128-bit kinds too (their arithmetic is wider still).
bool reads_widened(const Function& function, const std::string& name);

// Spells a symbolic expression as C or C++ source text. The code-printer base keeps sums,
// products, quotients, numbers and relations; this class writes the kinds generated code
// needs spelled its own way: the smallest Int64 (also as a coefficient in a sum), boolean
// constants and connectives, symbols (the null pointer, externals, pointer containers, integer
// containers read widened), powers, infinities, minimum and maximum, equalities, the absolute
// value of an integer and the system's function symbols. Integer values that C would give
// another type (a truncation, sizeof, malloc_usable_size) are read as long long too, so every
// integer expression computes in 64-bit signed arithmetic. The two languages differ only in
// the hooks below.
//
// apply(e) is the one entry point; a printer may be applied again, each call starts afresh.
class CFamilySymbolicPrinter
    : public symcore::BaseVisitor<CFamilySymbolicPrinter, symcore::CodePrinter> {
public:
    using symcore::CodePrinter::bvisit;
    void bvisit(const symcore::Integer& x);
    void bvisit(const symcore::Add& x);
    void bvisit(const symcore::BooleanAtom& x);
    void bvisit(const symcore::Not& x);
    void bvisit(const symcore::And& x);
    void bvisit(const symcore::Or& x);
    void bvisit(const symcore::Symbol& x);
    void bvisit(const symcore::Infty& x);
    void bvisit(const symcore::Min& x);
    void bvisit(const symcore::Max& x);
    void bvisit(const symcore::Equality& x);
    void bvisit(const symcore::Unequality& x);
    void bvisit(const symcore::Abs& x);
    void bvisit(const symcore::FunctionSymbol& x);

    const Function& function() const { return function_; }
    const std::string& externals_prefix() const { return externals_prefix_; }

protected:
    // The function must outlive the printer.
    CFamilySymbolicPrinter(const Function& function, const std::string& externals_prefix)
        : function_(function), externals_prefix_(externals_prefix) {}

    void _print_pow(std::ostringstream& o, const symcore::RCP<const symcore::Basic>& base,
                    const symcore::RCP<const symcore::Basic>& exp) override;

    // The null pointer as an integer value.
    virtual std::string null_pointer() const = 0;
    // An address ("&" + prefixed external) or a pointer container as an integer value.
    virtual std::string address_as_integer(const std::string& address) const = 0;
    virtual std::string pointer_as_integer(const std::string& pointer) const = 0;
    // The functions taking two operands that minima and maxima nest into.
    virtual std::string min_function() const = 0;
    virtual std::string max_function() const = 0;
    // The declaration of a type with an empty name, as written inside "sizeof(".
    virtual std::string type_declaration(const types::IType& type) const = 0;

private:
    void print_connective(const symcore::Basic& x, const char* op);
    void print_extremum(const symcore::vec_basic& args, bool is_min);
    bool is_integer(const symcore::RCP<const symcore::Basic>& e) const;
    void print_integer_abs(const symcore::RCP<const symcore::Basic>& arg);

    const Function& function_;
    std::string externals_prefix_;
};

} // namespace velk::codegen
