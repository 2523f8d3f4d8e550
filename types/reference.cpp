/*
 * Builds, compares, copies and prints the aliasing type. Both constructors store the clone made by
 * nested(), so a Reference owns its inner type and nests one level deeper than it.
 */
#include "types/reference.h"

namespace velk {
namespace codegen {

Reference::Reference(const types::IType& reference_type)
    : reference_type_(nested(reference_type)) {}

Reference::Reference(types::StorageType storage_type, std::uint64_t alignment,
                     std::string initializer, const types::IType& reference_type)
    : IType(std::move(storage_type), alignment, std::move(initializer)),
      reference_type_(nested(reference_type)) {}

bool Reference::equals(const types::IType& other) const {
    auto* reference = dynamic_cast<const Reference*>(&other);
    // Storage type and initializer of the two references are not compared, but alignments of 4 and
    // 8 make them unequal.
    return reference && *reference_type_ == *reference->reference_type_ &&
           alignment() == reference->alignment();
}

std::unique_ptr<types::IType> Reference::clone() const {
    return std::make_unique<Reference>(storage_type(), alignment(), initializer(), *reference_type_);
}

std::string Reference::print() const { return "Reference(" + reference_type_->print() + ")"; }

} // namespace codegen
} // namespace velk
