#pragma once

#include <string>

#include "codegen/language_extensions/c_family_symbolic_printer.h"

namespace velk::codegen {

// The C spelling of symbolic expressions: addresses and pointers become integers through C
// casts, "sizeof" holds a C declaration. With use_runtime_min_max minima and maxima call the
// runtime helpers, otherwise plain min( and max( (the integer-set texts read those).
class CSymbolicPrinter : public CFamilySymbolicPrinter {
public:
    CSymbolicPrinter(const Function& function, const std::string& externals_prefix,
                     bool use_runtime_min_max)
        : CFamilySymbolicPrinter(function, externals_prefix),
          use_runtime_min_max_(use_runtime_min_max) {}

    bool use_runtime_min_max() const { return use_runtime_min_max_; }

protected:
    std::string null_pointer() const override;
    std::string address_as_integer(const std::string& address) const override;
    std::string pointer_as_integer(const std::string& pointer) const override;
    std::string min_function() const override;
    std::string max_function() const override;
    std::string type_declaration(const types::IType& type) const override;

private:
    bool use_runtime_min_max_;
};

} // namespace velk::codegen

namespace velk::symbolic {

// The process-wide C printer over an empty CPU function named "velk", without externals
// prefix and with plain min/max, built on first use. Its function never holds containers, so
// every symbol but the null pointer prints as its bare name. Not for concurrent use: it keeps
// the text of the last call.
codegen::CSymbolicPrinter& c_printer();

} // namespace velk::symbolic
