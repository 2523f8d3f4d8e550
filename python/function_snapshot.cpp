/*
 * Keeps a function as a JSON document, compares a function with it by serializing again, and
 * rebuilds the function from it when the two differ.
 */
#include "python/function_snapshot.h"

#include <nlohmann/json.hpp>

#include "builder/structured_velk_builder.h"
#include "serializer/json_serializer.h"

namespace velk::python {

FunctionSnapshot::FunctionSnapshot(const StructuredVELK& function)
    : document_(std::make_unique<nlohmann::json>(
          serializer::JSONSerializer().serialize(function, nullptr, nullptr))) {}

// Defaulted here, where the JSON type is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
FunctionSnapshot::FunctionSnapshot(FunctionSnapshot&&) noexcept = default;
FunctionSnapshot& FunctionSnapshot::operator=(FunctionSnapshot&&) noexcept = default;
FunctionSnapshot::~FunctionSnapshot() = default;

bool FunctionSnapshot::holds(const StructuredVELK& function) const {
    try {
        return serializer::JSONSerializer().serialize(function, nullptr, nullptr) == *document_;
    } catch (...) {
        return false;  // a function that cannot be written is not the one that was
    }
}

void FunctionSnapshot::restore(StructuredVELK& function) const {
    if (holds(function)) return;
    // The reader gets a copy, so the const snapshot stays unchanged.
    nlohmann::json document = *document_;
    std::unique_ptr<StructuredVELK> copy = serializer::JSONSerializer().deserialize(document);
    builder::StructuredVELKBuilder(function).restore(std::move(*copy));
}

} // namespace velk::python
