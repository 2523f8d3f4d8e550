/*
 * Converts debug information, storage types, types, structure definitions and argument lists to
 * JSON and back. type_to_json and json_to_type mirror each other: the "type" text selects the
 * kind, the kind's own members come next, nested types recurse, and every kind except a reference
 * ends with a storage type, an initializer and an alignment. Expressions within them travel as
 * text through expression and json_to_expression. A member name or enumeration number changed in a
 * writer must change in its reader too, since the two share no table.
 */
#include <stdexcept>

#include "ir/exceptions.h"
#include "ir/literal_rule.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/pointer.h"
#include "types/reference.h"

namespace velk {
namespace serializer {

using namespace reading;

namespace {

// The initializer is written into generated declarations as it stands: every type read is
// held to the literal rule before it is handed out.
std::unique_ptr<types::IType> checked(std::unique_ptr<types::IType> type) {
    // The parameter owns the type, so an exception from the check also frees it. Nested types have
    // passed through here in their own json_to_type call.
    check_initializer(*type);
    return type;
}

std::uint64_t alignment_at(const json& object) {
    // A negative or fractional number already fails here under the name "alignment"; the test
    // below sees only non-negative integers.
    const std::uint64_t alignment = unsigned_at(object, "alignment");
    if (!types::is_valid_alignment(alignment)) {
        throw InvalidVELKException("Invalid alignment: " + std::to_string(alignment));
    }
    return alignment;
}

// The count of 2 admits 0 and 1 and has to grow with the enumeration, or documents written with a
// new enumerator would be refused on reading.
types::AllocationType allocation_type_at(const json& object, const char* key) {
    return static_cast<types::AllocationType>(
        enumeration_at(object, key, 2, "Invalid allocation type"));
}

} // namespace

FunctionType function_type_from_string(const std::string& text) {
    if (text == FunctionType_CPU.value()) return FunctionType_CPU;
    if (text == FunctionType_NV_GLOBAL.value()) return FunctionType_NV_GLOBAL;
    return FunctionType(text);
}

// ---- Debug information ----

void JSONSerializer::debug_info_to_json(json& object, const DebugInfo& debug_info) const {
    // All seven members are written even when "has" is false; the reader then looks at "has"
    // alone.
    object["has"] = debug_info.has();
    object["filename"] = debug_info.filename();
    object["function"] = debug_info.function();
    object["start_line"] = debug_info.start_line();
    object["start_column"] = debug_info.start_column();
    object["end_line"] = debug_info.end_line();
    object["end_column"] = debug_info.end_column();
}

DebugInfo JSONSerializer::json_to_debug_info(const json& object) const {
    if (!bool_at(object, "has")) return DebugInfo();
    // Reading into locals fixes the order, so the first faulty member is the one reported; C++
    // leaves the evaluation order of constructor arguments open.
    std::string filename = string_at(object, "filename");
    std::string function = string_at(object, "function");
    std::uint64_t start_line = unsigned_at(object, "start_line");
    std::uint64_t start_column = unsigned_at(object, "start_column");
    std::uint64_t end_line = unsigned_at(object, "end_line");
    std::uint64_t end_column = unsigned_at(object, "end_column");
    return DebugInfo(filename, function, start_line, start_column, end_line, end_column);
}

// ---- Storage types ----

void JSONSerializer::storage_type_to_json(json& object,
                                          const types::StorageType& storage_type) const {
    object["value"] = storage_type.value();
    // The enumerators' numeric values are part of the document format, so reordering them would
    // change the meaning of stored documents.
    object["allocation"] = static_cast<std::uint32_t>(storage_type.allocation());
    object["deallocation"] = static_cast<std::uint32_t>(storage_type.deallocation());
    // A null expression has no text and expression() would throw, so the member is left out; the
    // reader turns its absence back into a null handle.
    if (!storage_type.allocation_size().is_null()) {
        object["allocation_size"] = expression(storage_type.allocation_size());
    }
    if (!storage_type.arg().is_null()) {
        // The single argument is wrapped in a one-element array because the reader expects a list
        // and takes its front.
        object["args"] = json::array({expression(storage_type.arg())});
    }
}

types::StorageType JSONSerializer::json_to_storage_type(const json& object) const {
    // An empty object, or a value that is no object, stands for the default storage type. Once
    // "value" is present, "allocation" and "deallocation" are required as well.
    if (!object.is_object() || !object.contains("value")) return types::StorageType();
    symbolic::Expression allocation_size;
    if (object.contains("allocation_size")) {
        allocation_size = json_to_expression(object.at("allocation_size"));
    }
    types::AllocationType allocation = allocation_type_at(object, "allocation");
    types::AllocationType deallocation = allocation_type_at(object, "deallocation");
    types::StorageType storage(string_at(object, "value"), allocation_size, allocation,
                               deallocation);
    if (object.contains("args")) {
        // Only the first argument is meaningful.
        const json::array_t& args = array_of(object.at("args"));
        // An empty list leaves the argument unset, just as a missing "args" does.
        if (!args.empty()) storage.arg(json_to_expression(args.front()));
    }
    return storage;
}

// ---- Types ----

void JSONSerializer::type_to_json(json& object, const types::IType& type) const {
    switch (type.type_id()) {
        case types::TypeID::Scalar:
            object["type"] = "scalar";
            object["primitive_type"] = static_cast<std::uint32_t>(type.primitive_type());
            break;
        case types::TypeID::Array: {
            const auto& array = static_cast<const types::Array&>(type);
            object["type"] = "array";
            // Indexing creates the member as null, and the recursive call turns it into an object
            // by filling it.
            type_to_json(object["element_type"], array.element_type());
            object["num_elements"] = expression(array.num_elements());
            break;
        }
        case types::TypeID::Pointer: {
            const auto& pointer = static_cast<const types::Pointer&>(type);
            object["type"] = "pointer";
            // A pointer without a pointee type writes no "pointee_type"; the reader takes the
            // missing member to mean the same.
            if (pointer.has_pointee_type()) type_to_json(object["pointee_type"], pointer.pointee_type());
            break;
        }
        case types::TypeID::Structure:
            object["type"] = "structure";
            // Only the name is written, never the members, so a structure that holds a pointer to
            // itself does not recurse without end. The members travel through
            // structure_definition_to_json.
            object["name"] = static_cast<const types::Structure&>(type).name();
            break;
        case types::TypeID::Function: {
            const auto& function = static_cast<const types::Function&>(type);
            object["type"] = "function";
            type_to_json(object["return_type"], function.return_type());
            json params = json::array();
            for (std::size_t i = 0; i < function.num_params(); ++i) {
                json param;
                // Parameters are looked up by a symbolic index, hence the conversion of i. They
                // carry no names, so their position in the list is all that identifies them.
                type_to_json(param, function.param_type(symcore::integer(static_cast<long long>(i))));
                params.push_back(std::move(param));
            }
            object["params"] = std::move(params);
            object["is_var_arg"] = function.is_var_arg();
            break;
        }
        case types::TypeID::Reference:
            object["type"] = "reference";
            type_to_json(object["reference_type"],
                         static_cast<const codegen::Reference&>(type).reference_type());
            return;  // a reference has no storage, alignment or initializer of its own
        default:
            throw std::runtime_error("Unknown type");
    }
    json storage = json::object();
    storage_type_to_json(storage, type.storage_type());
    object["storage_type"] = std::move(storage);
    object["initializer"] = type.initializer();
    object["alignment"] = type.alignment();
}

std::unique_ptr<types::IType> JSONSerializer::json_to_type(const json& object) const {
    // The outermost type is level 1. Each structure member and each argument enters here too and
    // so starts its own count.
    return json_to_type(object, 1);
}

std::unique_ptr<types::IType> JSONSerializer::json_to_type(const json& object,
                                                           std::size_t nesting) const {
    // Tested before anything is read, which bounds the recursion: a type at level max_type_nesting
    // is accepted, one level further is refused.
    if (nesting > types::max_type_nesting) {
        throw InvalidVELKException("JSON: type nested more than " +
                                   std::to_string(types::max_type_nesting) + " levels deep");
    }
    // Nested types must be read through this helper; the one-argument overload would restart the
    // count at 1 and defeat the limit.
    const auto nested_at = [&](const json& value) { return json_to_type(value, nesting + 1); };
    // A missing "type" raises std::runtime_error here, not the library's error that string_at
    // would give.
    if (!object.is_object() || !object.contains("type")) throw std::runtime_error("Type not found");
    const std::string kind = string_at(object, "type");
    // What every kind but a reference carries, read after the kind's own members (in this
    // order, so a document with several faults reports the same one).
    struct Common {
        types::StorageType storage;
        std::string initializer;
        std::uint64_t alignment;
    };
    // Called inside each branch instead of up front, because a reference has none of these members
    // and would fail on the first.
    auto common = [&] {
        // Braced initialization evaluates from left to right, which guarantees the order storage
        // type, initializer, alignment.
        return Common{json_to_storage_type(member(object, "storage_type")),
                      string_at(object, "initializer"), alignment_at(object)};
    };
    if (kind == "scalar") {
        // The bound is checked on the number before the cast, so only values below
        // num_primitive_types become a PrimitiveType.
        auto primitive = static_cast<types::PrimitiveType>(enumeration_at(
            object, "primitive_type", types::num_primitive_types, "Invalid primitive type"));
        Common c = common();
        return checked(
            std::make_unique<types::Scalar>(c.storage, c.alignment, c.initializer, primitive));
    }
    if (kind == "array") {
        auto element = nested_at(member(object, "element_type"));
        // The count is expression text, so it may be symbolic. Ten elements are stored as the
        // string "10"; the JSON number 10 raises the library's type error.
        symbolic::Expression count = json_to_expression(member(object, "num_elements"));
        Common c = common();
        return checked(std::make_unique<types::Array>(c.storage, c.alignment, c.initializer,
                                                      *element, count));
    }
    if (kind == "pointer") {
        std::unique_ptr<types::IType> pointee;
        if (object.contains("pointee_type")) pointee = nested_at(object.at("pointee_type"));
        Common c = common();
        // The pointee is dereferenced only when one was read; otherwise the constructor without a
        // pointee is used.
        if (pointee) {
            return checked(std::make_unique<types::Pointer>(c.storage, c.alignment,
                                                            c.initializer, *pointee));
        }
        return checked(
            std::make_unique<types::Pointer>(c.storage, c.alignment, c.initializer));
    }
    if (kind == "structure") {
        std::string name = string_at(object, "name");
        // The name is printed wherever the type is declared.
        builder::check_structure_name(name);
        Common c = common();
        return checked(
            std::make_unique<types::Structure>(c.storage, c.alignment, c.initializer, name));
    }
    if (kind == "function") {
        // The return type and the parameters all sit one level below the function, so their number
        // does not add depth: a function at level 1 with three parameters has all four types at
        // level 2.
        auto return_type = nested_at(member(object, "return_type"));
        // Parameters wait here because the function can be constructed only after the common
        // members, which are read last.
        std::vector<std::unique_ptr<types::IType>> params;
        for (const json& param : array_of(member(object, "params"))) {
            params.push_back(nested_at(param));
        }
        bool is_var_arg = bool_at(object, "is_var_arg");
        Common c = common();
        auto function = std::make_unique<types::Function>(c.storage, c.alignment, c.initializer,
                                                          *return_type, is_var_arg);
        // Added in document order, so parameter i gets the index under which type_to_json wrote
        // it.
        for (const auto& param : params) function->add_param(*param);
        return checked(std::move(function));
    }
    if (kind == "reference") {
        auto referenced = nested_at(member(object, "reference_type"));
        // Skips checked() because a reference reads no initializer; the referenced type was
        // checked when it was read.
        return std::make_unique<codegen::Reference>(*referenced);
    }
    throw std::runtime_error("Unknown type");
}

// ---- Structure definitions ----

void JSONSerializer::structure_definition_to_json(
    json& object, const types::StructureDefinition& definition) const {
    object["name"] = definition.name();
    json members = json::array();
    // Written in index order and without member names, so the order of the list is what ties a
    // member to its index.
    for (std::size_t i = 0; i < definition.num_members(); ++i) {
        json member_object;
        type_to_json(member_object,
                     definition.member_type(symcore::integer(static_cast<long long>(i))));
        members.push_back(std::move(member_object));
    }
    object["members"] = std::move(members);
    object["is_packed"] = definition.is_packed();
}

void JSONSerializer::json_to_structure_definition(const json& object,
                                                  builder::StructuredVELKBuilder& builder) const {
    bool is_packed = bool_at(object, "is_packed");
    std::string name = string_at(object, "name");
    // Checked before the members are read, so a faulty name is the fault reported.
    builder::check_structure_name(name);
    // Members are read before the definition is added, so a failure adds nothing.
    std::vector<std::unique_ptr<types::IType>> members;
    // An empty list is accepted and gives a definition without members; a missing or non-array
    // "members" raises the library's error.
    for (const json& member_object : array_of(member(object, "members"))) {
        members.push_back(json_to_type(member_object));
    }
    types::StructureDefinition& definition = builder.add_structure(name, is_packed);
    // Adding in list order restores the indices the members had when written.
    for (const auto& member_type : members) definition.add_member(*member_type);
}

std::vector<std::pair<std::string, types::Scalar>> JSONSerializer::json_to_arguments(
    const json& value) const {
    std::vector<std::pair<std::string, types::Scalar>> arguments;
    for (const json& entry : array_of(value)) {
        std::string name = string_at(entry, "name");
        auto type = json_to_type(member(entry, "type"));
        // This test is what makes the static_cast below valid; json_to_type itself accepts all
        // kinds.
        if (type->type_id() != types::TypeID::Scalar) {
            throw InvalidVELKException("Argument " + name + " must have a scalar type");
        }
        // The pair holds its own copy of the scalar, since the type read is freed at the end of
        // each round.
        arguments.emplace_back(name, static_cast<const types::Scalar&>(*type));
    }
    return arguments;
}

} // namespace serializer
} // namespace velk
