#pragma once

// Checked reading of the members that library-node kinds keep in a node's JSON object. Like
// json_reading.h, a missing member or a value of the wrong kind raises the JSON library's own
// error, so a kind's reader fails before it adds anything to the graph.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ir/debug_info.h"
#include "ir/string_enum.h"
#include "symbolic/symbolic.h"

namespace velk {
namespace serializer {
namespace reading {

// Refuses an object written for another kind (codes compare exactly, case included) with
// InvalidVELKException "Invalid library node code".
void check_library_node_code(const nlohmann::json& object, const StringEnum& code);

// The debug information under "debug_info".
DebugInfo debug_info_at(const nlohmann::json& object);

// The expression text under `key`, read as the JSON form stores expressions, so that sizes of
// structures and the special functions come back as what was written.
symbolic::Expression expression_at(const nlohmann::json& object, const char* key);

// The array of strings under `key`, in order.
std::vector<std::string> strings_at(const nlohmann::json& object, const char* key);

} // namespace reading
} // namespace serializer
} // namespace velk
