#pragma once

#include <memory>
#include <string>
#include <vector>

#include "types/scalar.h"
#include "types/type.h"

namespace velk {
namespace types {

// A structure type only names a definition held by the enclosing function; it neither
// holds members nor checks that the definition exists.
class Structure : public IType {
public:
    explicit Structure(const std::string& name) : name_(name) {}
    Structure(StorageType storage_type, std::uint64_t alignment, std::string initializer,
              const std::string& name)
        : IType(std::move(storage_type), alignment, std::move(initializer)), name_(name) {}

    TypeID type_id() const override { return TypeID::Structure; }
    PrimitiveType primitive_type() const override { return PrimitiveType::Void; }
    bool is_symbol() const override { return false; }
    bool equals(const IType& other) const override;
    std::unique_ptr<IType> clone() const override;
    std::string print() const override;

    const std::string& name() const { return name_; }
    // Shared-pointer wrappers are structures whose name starts with "std::shared_ptr".
    bool is_pointer_like() const;

private:
    std::string name_;
};

// The member list of a named structure. Not a type itself; functions hold them by name.
class StructureDefinition {
public:
    StructureDefinition(const std::string& name, bool is_packed)
        : name_(name), is_packed_(is_packed) {}

    const std::string& name() const { return name_; }
    bool is_packed() const { return is_packed_; }
    std::size_t num_members() const { return members_.size(); }
    // Throws std::out_of_range past the last member; the core's conversion error for a
    // negative or oversized index, and its cast error for an empty handle.
    const IType& member_type(const symcore::RCP<const symcore::Integer>& index) const;
    void add_member(const IType& member_type);

    // A vector: a first member that is a Scalar, and every member equal to it.
    bool is_vector() const;
    // num_members() for a vector, else 0.
    std::size_t vector_size() const;
    // Member 0 as a Scalar, without testing is_vector(): std::out_of_range without members,
    // std::bad_cast when member 0 is no Scalar.
    const Scalar& vector_element_type() const;

    std::unique_ptr<StructureDefinition> clone() const;

private:
    std::string name_;
    bool is_packed_;
    std::vector<std::unique_ptr<IType>> members_;
};

} // namespace types
} // namespace velk
