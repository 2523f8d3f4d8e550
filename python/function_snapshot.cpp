#include "python/function_snapshot.h"

#include "builder/structured_velk_builder.h"
#include "serializer/json_serializer.h"

namespace velk::python {

FunctionSnapshot::FunctionSnapshot(const StructuredVELK& function)
    : document_(serializer::JSONSerializer().serialize(function, nullptr, nullptr)) {}

void FunctionSnapshot::restore(StructuredVELK& function) const {
    nlohmann::json document = document_;
    std::unique_ptr<StructuredVELK> copy = serializer::JSONSerializer().deserialize(document);
    builder::StructuredVELKBuilder(function).restore(std::move(*copy));
}

} // namespace velk::python
