#pragma once

#include <string>

#include "symbolic/core/basic.h"

namespace symcore {

// A named variable; two symbols are equal exactly when their names are.
class Symbol : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::Symbol;
    explicit Symbol(std::string name);
    const std::string& get_name() const noexcept { return name_; }
    vec_basic get_args() const override { return {}; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    std::string name_;
};

RCP<const Symbol> symbol(const std::string& name);

} // namespace symcore
