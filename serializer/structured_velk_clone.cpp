// StructuredVELK::clone lives with the JSON form it goes through.

#include "ir/structured_velk.h"
#include "serializer/json_serializer.h"

namespace velk {

// Copies by writing the whole structure to a document and building a new one from it, so the clone
// holds what the JSON form carries and nothing else.
std::unique_ptr<StructuredVELK> StructuredVELK::clone() const {
    serializer::JSONSerializer serializer;
    serializer::json document = serializer.serialize(*this, nullptr, nullptr);
    return serializer.deserialize(document);
}

std::unique_ptr<StructuredVELK> StructuredVELK::clone_part(
    const structured_control_flow::Sequence& sequence, std::size_t index,
    const std::unordered_set<std::string>& kept) const {
    serializer::JSONSerializer serializer;
    // The part is given as a range: index 2 passes 2 and 3.
    serializer::json document = serializer.serialize_part(*this, sequence, index, index + 1, &kept);
    return serializer.deserialize(document);
}

} // namespace velk
