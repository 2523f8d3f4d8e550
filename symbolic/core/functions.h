#pragma once

#include <string>

#include "symbolic/core/basic.h"
#include "symbolic/core/number.h"

namespace symcore {

// name(args...). Subclasses add meaning but no identity: they share the kind, hash,
// equality and order of a plain function symbol with the same name and arguments.
class FunctionSymbol : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::FunctionSymbol;
    FunctionSymbol(std::string name, vec_basic args);
    const std::string& get_name() const noexcept { return name_; }
    vec_basic get_args() const override { return args_; }
    const vec_basic& get_vec() const noexcept { return args_; }
    // Rebuilding with new arguments always gives a plain FunctionSymbol of the same name.
    RCP<const Basic> create(const vec_basic& args) const;
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    std::string name_;
    vec_basic args_;
};

RCP<const FunctionSymbol> function_symbol(const std::string& name, vec_basic args);

// Max and Min keep their arguments flattened, unique and in the total order; at least two.
class Max final : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::Max;
    explicit Max(vec_basic args);
    vec_basic get_args() const override { return args_; }
    const vec_basic& get_vec() const noexcept { return args_; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    vec_basic args_;
};

class Min final : public Basic {
public:
    static constexpr TypeID type_code_id = TypeID::Min;
    explicit Min(vec_basic args);
    vec_basic get_args() const override { return args_; }
    const vec_basic& get_vec() const noexcept { return args_; }
    void accept(Visitor& v) const override;
protected:
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    vec_basic args_;
};

// Flatten nested ones, keep only the extreme number, +oo absorbs a maximum and is dropped
// from a minimum (-oo the other way round), drop duplicates, sort; one argument comes back
// bare. An empty list throws SymbolicException. NaN among the numbers gives NaN; complex
// infinity has no order and stays an ordinary argument. On a tie between an exact number and
// a double (2 and 2.0) the exact one is kept.
RCP<const Basic> max(const vec_basic& args);
RCP<const Basic> min(const vec_basic& args);

// One-argument functions that fold for numbers and otherwise stay unevaluated.
class OneArgFunction : public Basic {
public:
    const RCP<const Basic>& get_arg() const noexcept { return arg_; }
    vec_basic get_args() const override { return {arg_}; }
protected:
    OneArgFunction(TypeID t, RCP<const Basic> arg);
    bool equals_same(const Basic& o) const override;
    int compare_same(const Basic& o) const override;
private:
    RCP<const Basic> arg_;
};

class Abs final : public OneArgFunction {
public:
    static constexpr TypeID type_code_id = TypeID::Abs;
    explicit Abs(RCP<const Basic> arg) : OneArgFunction(type_code_id, std::move(arg)) {}
    void accept(Visitor& v) const override;
};
class Ceiling final : public OneArgFunction {
public:
    static constexpr TypeID type_code_id = TypeID::Ceiling;
    explicit Ceiling(RCP<const Basic> arg) : OneArgFunction(type_code_id, std::move(arg)) {}
    void accept(Visitor& v) const override;
};
class Truncate final : public OneArgFunction {
public:
    static constexpr TypeID type_code_id = TypeID::Truncate;
    explicit Truncate(RCP<const Basic> arg) : OneArgFunction(type_code_id, std::move(arg)) {}
    void accept(Visitor& v) const override;
};

RCP<const Basic> abs(const RCP<const Basic>& arg);       // abs(-3) = 3
RCP<const Basic> ceiling(const RCP<const Basic>& arg);   // ceiling(7/2) = 4, ceiling(-7/2) = -3
RCP<const Basic> truncate(const RCP<const Basic>& arg);  // truncate(-7/2) = -3

} // namespace symcore
