#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "types/primitive_type.h"
#include "types/storage_type.h"

namespace velk {
namespace types {

// Alignments are written into generated declarations (__attribute__((aligned(N)))): 0 means
// none; anything else must be a power of two that the compilers take (at most 2^28).
constexpr std::uint64_t max_alignment = std::uint64_t(1) << 28;
constexpr bool is_valid_alignment(std::uint64_t alignment) {
    return alignment == 0 || (std::has_single_bit(alignment) && alignment <= max_alignment);
}

// The deepest nesting of types: a scalar nests 1 deep, a pointer to it 2, a function one more
// than its deepest return or parameter type. Copying, comparing, printing and writing a type
// all recurse through its nesting, and the JSON copy of a function must read back with its
// types at any statement, so every constructor refuses a nested type that would make the new
// one deeper (std::invalid_argument "Type nested more than 27 levels deep").
constexpr std::size_t max_type_nesting = 27;
// The deepest types Python makes: short of the bound, so that passes and code generation can
// still put a pointer or a reference around any type a function is given.
constexpr std::size_t max_made_type_nesting = max_type_nesting - 3;

// One value per concrete kind; code branches on it before downcasting a type.
enum class TypeID : std::uint32_t {
    Scalar = 0,
    Array = 1,
    Structure = 2,
    Pointer = 3,
    Reference = 4,
    Function = 5,
};

// The abstract data type. Types are values: every holder owns its own clone, and nested
// types are owned uniquely by their parent. Equality ignores storage type, alignment and
// initializer (the reference type alone also compares alignment).
// Nested types are passed as IType&. Beware that Pointer(Pointer(t)) is a single pointer to t:
// a temporary of the class being built initialises it directly. Name the inner type to nest.
class IType {
public:
    virtual ~IType() = default;

    virtual TypeID type_id() const = 0;
    virtual PrimitiveType primitive_type() const = 0;
    // Whether a value of this type can stand as a symbol in expressions.
    virtual bool is_symbol() const = 0;
    // Equality of kinds and contents; see equals().
    bool operator==(const IType& other) const { return equals(other); }
    // The kind-specific comparison behind ==. Kept apart from the operator so that comparing
    // two different concrete kinds never meets an ambiguous reversed candidate.
    virtual bool equals(const IType& other) const = 0;
    virtual std::unique_ptr<IType> clone() const = 0;
    virtual std::string print() const = 0;

    const StorageType& storage_type() const { return storage_type_; }
    void storage_type(const StorageType& storage_type) { storage_type_ = storage_type; }

    std::uint64_t alignment() const { return alignment_; }
    const std::string& initializer() const { return initializer_; }

    // How deep the type nests (see max_type_nesting).
    std::size_t nesting() const { return nesting_; }

protected:
    IType() = default;
    // Throws std::invalid_argument "Invalid alignment: <n>" unless is_valid_alignment.
    IType(StorageType storage_type, std::uint64_t alignment, std::string initializer)
        : storage_type_(std::move(storage_type)),
          alignment_(checked_alignment(alignment)),
          initializer_(std::move(initializer)) {}
    // Copies only through the concrete kinds, never by slicing through the base.
    IType(const IType&) = default;
    IType& operator=(const IType&) = default;

    // A clone of a type this one holds, which then nests at least one deeper than it; refused
    // when that passes max_type_nesting.
    std::unique_ptr<IType> nested(const IType& inner) {
        if (inner.nesting_ >= max_type_nesting) {
            throw std::invalid_argument("Type nested more than " +
                                        std::to_string(max_type_nesting) + " levels deep");
        }
        nesting_ = std::max(nesting_, inner.nesting_ + 1);
        return inner.clone();
    }

private:
    static std::uint64_t checked_alignment(std::uint64_t alignment) {
        if (!is_valid_alignment(alignment)) {
            throw std::invalid_argument("Invalid alignment: " + std::to_string(alignment));
        }
        return alignment;
    }

    StorageType storage_type_;
    std::uint64_t alignment_ = 0;
    std::string initializer_;
    std::size_t nesting_ = 1;
};

} // namespace types
} // namespace velk
