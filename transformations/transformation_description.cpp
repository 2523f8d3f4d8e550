/*
 * Turns the shared parts of a JSON description into loops of a function and writes them back.
 * Reading goes down by steps: loop_id fetches keys through required and converts the number, and
 * find_loop resolves that id to an element and checks that it is a loop. Each step throws before
 * the next uses its result, so a caller holding a loop reference has passed all the checks.
 * Writing stores the same id with a type word that reading ignores.
 */
#include "transformations/transformation_description.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/map.h"
#include "transformations/loops_by_id.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations::description {

namespace scf = structured_control_flow;
using nlohmann::json;

const json& required(const json& object, const std::string& key) {
    // Only an object lacking the key gets the exception naming it; other kinds fall through to
    // at(), which refuses them itself.
    if (object.is_object() && !object.contains(key)) {
        throw InvalidTransformationDescriptionException(
            "Transformation description is missing the key \"" + key + "\".");
    }
    return object.at(key);  // the library's type error for anything but an object
}

std::uint64_t unsigned_number(const json& value, const std::string& key) {
    if (!value.is_number()) {
        throw json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    if (value.is_number_float()) {
        // Converting a double outside the range is undefined; no id or size is out there.
        const double number = value.get<double>();
        // The negated form also refuses NaN, for which both comparisons are false. The upper bound
        // is 2^64, the first value past the range. A value such as -0.5 passes here and is refused
        // below as a fraction.
        if (!(number > -1.0 && number < 18446744073709551616.0)) {
            throw InvalidTransformationDescriptionException(
                "Transformation description has \"" + key + "\" out of range: " + value.dump());
        }
        // Ids and sizes count whole things: 3.9 is no tile size, and cutting it would run
        // another transformation than the one described.
        if (number != std::trunc(number)) {
            throw InvalidTransformationDescriptionException(
                "Transformation description has \"" + key + "\" that is not an integer: " +
                value.dump());
        }
        if (number < 0) return 0;
    }
    // Integers reach this without a range check: the integer -1 becomes 18446744073709551615,
    // while the floating-point -1.0 was refused above.
    return value.get<std::uint64_t>();
}

std::uint64_t loop_id(const json& description, const std::string& position) {
    const json& entry = required(required(description, "subgraph"), position);
    return unsigned_number(required(entry, "element_id"), "element_id");
}

std::string not_found_message(std::uint64_t element_id) {
    return "Element with ID " + std::to_string(element_id) + " not found.";
}

std::string not_a_loop_message(std::uint64_t element_id) {
    return "Element with ID " + std::to_string(element_id) + " is not a StructuredLoop.";
}

Element* find_element(const builder::StructuredVELKBuilder& builder, std::uint64_t element_id,
                      LoopsById* loops) {
    return loops ? loops->find(element_id) : builder.find_element_by_id(element_id);
}

scf::StructuredLoop& find_loop(const builder::StructuredVELKBuilder& builder,
                               std::uint64_t element_id, LoopsById* loops) {
    Element* element = find_element(builder, element_id, loops);
    if (!element) throw InvalidTransformationDescriptionException(not_found_message(element_id));
    // The lookup can return an element of another kind, so existence and kind are tested apart and
    // each failure has its own message.
    auto* loop = dynamic_cast<scf::StructuredLoop*>(element);
    if (!loop) throw InvalidTransformationDescriptionException(not_a_loop_message(element_id));
    return *loop;
}

const char* loop_type(const scf::StructuredLoop& loop) {
    if (dynamic_cast<const scf::For*>(&loop)) return "for";
    if (dynamic_cast<const scf::Map*>(&loop)) return "map";
    return nullptr;
}

void write_loop(json& description, const std::string& position, const scf::StructuredLoop& loop) {
    // Indexing creates the levels that are missing, so a null description becomes an object, and
    // writing position "1" after "0" adds an entry beside the first.
    json& entry = description["subgraph"][position];
    entry["element_id"] = loop.element_id();
    // The pointer becomes a JSON string, which a null one cannot, so the kind of loop must be
    // settled before this call.
    entry["type"] = loop_type(loop);
}

std::string unsupported_loop_message(const scf::StructuredLoop& loop) {
    return "Unsupported loop type for serialization of loop: " + loop.indvar()->get_name();
}

}  // namespace velk::transformations::description
