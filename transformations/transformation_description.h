#pragma once

// Reading and writing the parts every transformation description shares:
//   {"transformation_type": name, "subgraph": {"0": {"element_id": id, "type": "for"|"map"},
//    ...}, "parameters": {...}}
// Loops are named by position ("0" the outer or only loop, "1" the inner) and element id; "type"
// is written for readers outside the system and never consulted when reading back.
//
// A key that a reader needs and the description lacks is refused with
// InvalidTransformationDescriptionException naming the key; a value of the wrong kind (a
// "subgraph" that is no object, an id that is no number) with the JSON library's type error.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velk {
class Element;
namespace builder {
class StructuredVELKBuilder;
}
namespace structured_control_flow {
class StructuredLoop;
}

namespace transformations {
class LoopsById;
namespace description {

// The member key of object. An object without it: "Transformation description is missing the
// key \"<key>\"."; anything but an object: the JSON library's type error.
const nlohmann::json& required(const nlohmann::json& object, const std::string& key);

// A JSON number as an unsigned 64-bit integer, as the JSON library converts numbers: a
// negative integer wraps around, and 7.0 is 7. A fraction, and a floating-point value outside
// the range, are refused naming key; a value that is no number is the library's type error.
std::uint64_t unsigned_number(const nlohmann::json& value, const std::string& key);

// "subgraph" -> position -> "element_id".
std::uint64_t loop_id(const nlohmann::json& description, const std::string& position);

// "Element with ID <id> not found." and "Element with ID <id> is not a StructuredLoop.".
std::string not_found_message(std::uint64_t element_id);
std::string not_a_loop_message(std::uint64_t element_id);

// The element of that id, through loops when given, else a walk of the whole function; null
// when the function has none.
Element* find_element(const builder::StructuredVELKBuilder& builder, std::uint64_t element_id,
                      LoopsById* loops);

// The loop of that id, else InvalidTransformationDescriptionException with the messages
// above.
structured_control_flow::StructuredLoop& find_loop(const builder::StructuredVELKBuilder& builder,
                                                   std::uint64_t element_id,
                                                   LoopsById* loops = nullptr);

// "for" or "map"; null for any other kind of loop.
const char* loop_type(const structured_control_flow::StructuredLoop& loop);

// Sets "subgraph" -> position to the loop's id and type (the type must be known).
void write_loop(nlohmann::json& description, const std::string& position,
                const structured_control_flow::StructuredLoop& loop);

// "Unsupported loop type for serialization of loop: <indvar>", the text of every writer's
// refusal.
std::string unsupported_loop_message(const structured_control_flow::StructuredLoop& loop);

}  // namespace description
}  // namespace transformations
}  // namespace velk
