/*
 * Thin wrappers over the checked JSON accessors, each turning one member of a library node's
 * object into a typed value or throwing. They build only local results, so a failed read leaves
 * nothing half done.
 */
#include "serializer/library_node_reading.h"

#include "ir/exceptions.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"

namespace velk {
namespace serializer {
namespace reading {

void check_library_node_code(const json& object, const StringEnum& code) {
    if (string_at(object, "code") != code.value()) {
        throw InvalidVELKException("Invalid library node code");
    }
}

DebugInfo debug_info_at(const json& object) {
    return JSONSerializer().json_to_debug_info(member(object, "debug_info"));
}

symbolic::Expression expression_at(const json& object, const char* key) {
    return JSONSerializer::json_to_expression(member(object, key));
}

std::vector<std::string> strings_at(const json& object, const char* key) {
    std::vector<std::string> strings;
    // An empty array gives an empty vector, and strings gathered before a bad element are dropped
    // with the local.
    for (const json& value : array_of(member(object, key))) strings.push_back(string_of(value));
    return strings;
}

} // namespace reading
} // namespace serializer
} // namespace velk
