/*
 * Compares, copies and prints structure types by name, and keeps the member lists behind such
 * names. A definition owns clones of its members and works out whether it is a vector from them on
 * each call, so adding a member can change the answer.
 */
#include "types/structure.h"

#include <stdexcept>

namespace velk {
namespace types {

bool Structure::equals(const IType& other) const {
    auto* structure = dynamic_cast<const Structure*>(&other);
    return structure && structure->name_ == name_;
}

std::unique_ptr<IType> Structure::clone() const {
    return std::make_unique<Structure>(storage_type(), alignment(), initializer(), name_);
}

std::string Structure::print() const { return "Structure(" + name_ + ")"; }

bool Structure::is_pointer_like() const { return name_.starts_with("std::shared_ptr"); }

const IType& StructureDefinition::member_type(
    const symcore::RCP<const symcore::Integer>& index) const {
    // An empty handle must be stopped before as_uint() is called through it.
    if (index.is_null()) throw std::runtime_error("rcp_dynamic_cast: cannot convert.");
    return *members_.at(index->as_uint());
}

void StructureDefinition::add_member(const IType& member_type) {
    members_.push_back(member_type.clone());
}

bool StructureDefinition::is_vector() const {
    // Emptiness is tested first because front() needs a member. A lone scalar passes and counts as
    // a vector of size 1.
    if (members_.empty() || members_.front()->type_id() != TypeID::Scalar) return false;
    for (std::size_t i = 1; i < members_.size(); ++i) {
        if (!(*members_[i] == *members_.front())) return false;
    }
    return true;
}

std::size_t StructureDefinition::vector_size() const { return is_vector() ? members_.size() : 0; }

const Scalar& StructureDefinition::vector_element_type() const {
    return dynamic_cast<const Scalar&>(*members_.at(0));
}

std::unique_ptr<StructureDefinition> StructureDefinition::clone() const {
    // Going through add_member() gives the copy its own clones in the same order, which member
    // indices depend on.
    auto copy = std::make_unique<StructureDefinition>(name_, is_packed_);
    for (const auto& member : members_) copy->add_member(*member);
    return copy;
}

} // namespace types
} // namespace velk
