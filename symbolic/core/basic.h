#pragma once

// The node base of the symbolic core: kinds, structural equality, the one
// deterministic total order and hash, and checked casts.

#include <cstddef>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "symbolic/core/rcp.h"

namespace symcore {

// Every node kind, in the order that ranks kinds against each other.
#define SYMCORE_FOR_EACH_KIND(X) \
    X(Integer)                   \
    X(Rational)                  \
    X(RealDouble)                \
    X(Infty)                     \
    X(NaN)                       \
    X(Symbol)                    \
    X(Mul)                       \
    X(Add)                       \
    X(Pow)                       \
    X(FunctionSymbol)            \
    X(Max)                       \
    X(Min)                       \
    X(Abs)                       \
    X(Ceiling)                   \
    X(Truncate)                  \
    X(BooleanAtom)               \
    X(Equality)                  \
    X(Unequality)                \
    X(LessThan)                  \
    X(StrictLessThan)            \
    X(And)                       \
    X(Or)                        \
    X(Not)                       \
    X(Xor)

enum class TypeID : unsigned char {
#define SYMCORE_ENUM_ENTRY(K) K,
    SYMCORE_FOR_EACH_KIND(SYMCORE_ENUM_ENTRY)
#undef SYMCORE_ENUM_ENTRY
};

#define SYMCORE_FORWARD(K) class K;
SYMCORE_FOR_EACH_KIND(SYMCORE_FORWARD)
#undef SYMCORE_FORWARD
class Basic;
class Number;
class Boolean;
class Relational;
class Visitor;

// Errors of the core. Messages are the texts callers match.
class SymbolicException : public std::exception {
public:
    explicit SymbolicException(std::string msg) : msg_(std::move(msg)) {}
    const char* what() const noexcept override { return msg_.c_str(); }
private:
    std::string msg_;
};
class ParseError : public SymbolicException { using SymbolicException::SymbolicException; };
class NotAPolynomialError : public SymbolicException { using SymbolicException::SymbolicException; };
class NotSupportedError : public SymbolicException {
public:
    NotSupportedError() : SymbolicException("Not supported") {}
};

struct RCPBasicKeyLess;
using vec_basic = std::vector<RCP<const Basic>>;
using set_basic = std::set<RCP<const Basic>, RCPBasicKeyLess>;
using set_boolean = std::set<RCP<const Boolean>, RCPBasicKeyLess>;
using vec_boolean = std::vector<RCP<const Boolean>>;
using map_basic_basic = std::map<RCP<const Basic>, RCP<const Basic>, RCPBasicKeyLess>;

class Basic : public RefCounted {
public:
    TypeID get_type_code() const noexcept { return type_; }
    // Computed from names and values only, never from addresses: stable across runs.
    std::size_t hash() const noexcept { return hash_; }
    // Structural equality; never simplifies.
    bool equals(const Basic& o) const;
    // Total order: kind first, then content. -1, 0 or 1.
    int compare(const Basic& o) const;
    // Arguments in canonical order.
    virtual vec_basic get_args() const = 0;
    virtual void accept(Visitor& v) const = 0;
    // Default string form.
    std::string __str__() const;

protected:
    explicit Basic(TypeID t) : type_(t) {}
    void set_hash(std::size_t h) noexcept { hash_ = h; }
    // Called only with a node of the same kind.
    virtual bool equals_same(const Basic& o) const = 0;
    virtual int compare_same(const Basic& o) const = 0;

private:
    TypeID type_;
    std::size_t hash_ = 0;
};

inline void hash_combine(std::size_t& seed, std::size_t v) noexcept {
    seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
std::size_t hash_string(const std::string& s) noexcept;  // FNV-1a, platform independent

inline bool eq(const Basic& a, const Basic& b) { return &a == &b || a.equals(b); }
inline bool neq(const Basic& a, const Basic& b) { return !eq(a, b); }
int unified_compare(const vec_basic& a, const vec_basic& b);

struct RCPBasicKeyLess {
    bool operator()(const RCP<const Basic>& a, const RCP<const Basic>& b) const {
        return a.get() != b.get() && a->compare(*b) < 0;
    }
};
struct RCPBasicHash {
    std::size_t operator()(const RCP<const Basic>& a) const noexcept { return a->hash(); }
};
struct RCPBasicKeyEq {
    bool operator()(const RCP<const Basic>& a, const RCP<const Basic>& b) const { return eq(*a, *b); }
};
using umap_basic_basic = std::unordered_map<RCP<const Basic>, RCP<const Basic>, RCPBasicHash, RCPBasicKeyEq>;

// Exact class test and subclass test.
// Kind test by type code: subclasses sharing a kind (function symbols) pass.
template <class T> bool is_a(const Basic& b) { return b.get_type_code() == T::type_code_id; }
template <class T> bool is_a_sub(const Basic& b) { return dynamic_cast<const T*>(&b) != nullptr; }

template <class T> const T& down_cast(const Basic& b) { return static_cast<const T&>(b); }

// Checked cast; throws std::runtime_error "rcp_dynamic_cast: cannot convert.".
template <class To, class From>
RCP<To> rcp_dynamic_cast(const RCP<From>& p) {
    auto* q = dynamic_cast<To*>(p.get());
    if (p.get() && !q) throw std::runtime_error("rcp_dynamic_cast: cannot convert.");
    return RCP<To>(q);
}

std::string str(const Basic& b);  // default string form

} // namespace symcore
