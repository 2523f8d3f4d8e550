/*
 * Writes a function as one JSON document and builds a function from such a document. Writing
 * covers the whole function or a range of one sequence with a chosen set of containers, and leaves
 * the tree to sequence_to_json. Reading depends on its order: structures and containers first,
 * then a check of their types, then the tree that uses them, then metadata. At the end the element
 * ids are checked against the stored counter, which the builder takes over before it gives up the
 * function.
 */
#include <string>
#include <unordered_set>
#include <vector>

#include "ir/data_flow/data_flow_node.h"
#include "ir/exceptions.h"
#include "ir/name_rules.h"
#include "ir/type_rule.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"

namespace velk {
namespace serializer {

using namespace reading;
namespace scf = structured_control_flow;

namespace {

// A top-level member; a missing one reads as null, as an absent optional member does.
const json& top_level(const json& document, const char* key) {
    // Static, because the function returns a reference: callers keep it in a const json& that must
    // outlive this call.
    static const json null_value;
    if (document.is_object()) return document.contains(key) ? document.at(key) : null_value;
    if (document.is_null()) return null_value;
    return document.at(key);  // the library's type error for any other kind
}

// Every element id of the tree, in a fixed walk order.
void collect_ids(const data_flow::DataFlowGraph& graph, std::vector<std::uint64_t>& ids) {
    for (const data_flow::DataFlowNode& node : graph.nodes()) ids.push_back(node.element_id());
    for (const data_flow::Memlet& memlet : graph.edges()) ids.push_back(memlet.element_id());
}

// Walks in pre-order: a node, then what it holds, and in a sequence each child's subtree before
// the transition that follows it. A root 1 holding block 2 with nodes 4 and 5 and edge 6, followed
// by transition 3, gives 1, 2, 4, 5, 6, 3. StructuredLoop covers for and map together; break,
// continue and return add just their own id.
void collect_ids(const scf::ControlFlowNode& node, std::vector<std::uint64_t>& ids) {
    ids.push_back(node.element_id());
    if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            collect_ids(child, ids);
            ids.push_back(transition.element_id());
        }
    } else if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        collect_ids(block->dataflow(), ids);
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) collect_ids(if_else->at(i).first, ids);
    } else if (const auto* loop = dynamic_cast<const scf::While*>(&node)) {
        collect_ids(loop->root(), ids);
    } else if (const auto* structured_loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect_ids(structured_loop->root(), ids);
    }
}

// Other subsystems find elements by id, and new ids are drawn above the counter: an id given
// twice, or one above the counter that a new element would take again, is refused.
void check_element_ids(const scf::Sequence& root, std::uint64_t element_counter) {
    std::vector<std::uint64_t> ids;
    collect_ids(root, ids);
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t largest = 0;
    for (std::uint64_t id : ids) {
        // insert reports false for an id already seen, so the first repeat in walk order is the
        // one named.
        if (!seen.insert(id).second) {
            throw InvalidVELKException("JSON: element id " + std::to_string(id) +
                                       " is given to two elements");
        }
        largest = std::max(largest, id);
    }
    // Equality passes, since the next id lies above the counter. With ids 1, 2 and 5, a counter of
    // 5 is accepted and 4 is refused.
    if (element_counter < largest) {
        throw InvalidVELKException("JSON: element_counter " + std::to_string(element_counter) +
                                   " is below the largest element id " + std::to_string(largest));
    }
}

} // namespace

// The analysis manager and the sequence are unnamed and have no effect: the whole root is written.
json JSONSerializer::serialize(const StructuredVELK& function, analysis::AnalysisManager*,
                               scf::Sequence*) {
    return serialize_part(function, 0, function.root().size());
}

json JSONSerializer::serialize_part(const StructuredVELK& function, std::size_t first,
                                    std::size_t last, const std::unordered_set<std::string>* kept) {
    json document = serialize_part(function, function.root(), first, last, kept);
    // Replaces the narrowed argument list of the overload below, so that a part keeps the full
    // signature of the function. The loop then adds the types of arguments that kept left out,
    // because deserialize looks up each argument in containers.
    if (kept) document["arguments"] = function.arguments();
    for (const std::string& name : function.arguments()) {
        if (kept && !document["containers"].contains(name)) {
            type_to_json(document["containers"][name], function.type(name));
        }
    }
    return document;
}

// Writes the given range of sequence as the root of the document. A null kept writes the
// containers unfiltered; otherwise arguments are narrowed to kept, and containers to those
// arguments, the externals and the names in kept. Structures, externals and metadata are written
// in full either way.
json JSONSerializer::serialize_part(const StructuredVELK& function,
                                    const structured_control_flow::Sequence& sequence,
                                    std::size_t first, std::size_t last,
                                    const std::unordered_set<std::string>* kept) {
    json document;
    document["name"] = function.name();
    // The counter is the function's own also for a part, so ids drawn after reading a part start
    // above the same value as in the function.
    document["element_counter"] = function.element_counter();
    document["type"] = function.type().value();
    type_to_json(document["return_type"], function.return_type());

    json structures = json::array();
    for (const auto& [name, definition] : function.structures()) {
        json object;
        structure_definition_to_json(object, *definition);
        structures.push_back(std::move(object));
    }
    document["structures"] = std::move(structures);

    json containers = json::object();
    // A name can be an argument or external and also stand in kept; the test writes its type once.
    const auto keep = [&](const std::string& name) {
        if (!containers.contains(name)) type_to_json(containers[name], function.type(name));
    };
    std::vector<std::string> arguments;
    for (const std::string& name : function.arguments()) {
        if (!kept || kept->contains(name)) arguments.push_back(name);
    }
    if (kept) {
        for (const std::string& name : arguments) keep(name);
        // Externals stay even when kept does not name them: they are listed below, and deserialize
        // takes their types from containers.
        for (const std::string& name : function.externals()) keep(name);
        for (const std::string& name : *kept) {
            // Names in kept that the function does not have are passed over. The unordered walk
            // does not show in the output, as the object sorts its keys.
            if (function.exists(name)) keep(name);
        }
    } else {
        for (const auto& [name, type] : function.containers()) type_to_json(containers[name], *type);
    }
    document["containers"] = std::move(containers);

    document["arguments"] = arguments;

    json externals = json::array();
    for (const std::string& name : function.externals()) {
        // The linkage is stored as its number, so the order of the enumerators is part of the
        // format.
        externals.push_back(
            {{"name", name}, {"linkage_type", static_cast<std::uint32_t>(function.linkage_type(name))}});
    }
    document["externals"] = std::move(externals);

    json metadata = json::object();
    for (const auto& [key, value] : function.metadata()) metadata[key] = value;
    document["metadata"] = std::move(metadata);

    sequence_to_json(document["root"], sequence, first, last);
    return document;
}

std::unique_ptr<StructuredVELK> JSONSerializer::deserialize(json& document) {
    // Comes first because the readers below recurse with the nesting of the document; the limit
    // bounds how deep they can go.
    check_nesting(document, max_document_nesting);

    std::unique_ptr<types::IType> return_type;
    // A missing return type means void.
    if (document.is_object() && document.contains("return_type")) {
        return_type = json_to_type(document.at("return_type"));
    } else {
        return_type = std::make_unique<types::Scalar>(types::PrimitiveType::Void);
    }
    FunctionType type = function_type_from_string(string_of(top_level(document, "type")));
    std::string name = string_of(top_level(document, "name"));
    // The function name becomes file and symbol names of generated code.
    if (const char* problem = function_name_problem(name)) {
        throw InvalidVELKException("Function name " + name + " " + problem);
    }

    // The builder owns the function until the end: any failure below discards it whole.
    builder::StructuredVELKBuilder builder(name, type, *return_type);
    const std::uint64_t element_counter =
        unsigned_of(top_level(document, "element_counter"), "element_counter");
    // The elements read below draw ids from the builder's own count (every one then takes its
    // stored id), so a counter at its maximum still reads; the stored counter is set at the end.

    if (const json& structures = top_level(document, "structures"); !structures.is_null()) {
        for (const json& entry : array_of(structures)) json_to_structure_definition(entry, builder);
    }

    const json& containers = top_level(document, "containers");
    if (const json& externals = top_level(document, "externals"); !externals.is_null()) {
        for (const json& entry : array_of(externals)) {
            // Externals and arguments are added before the remaining containers, which are
            // recognised below by being neither. An entry gives just name and linkage; the type is
            // looked up in containers, and a name missing there ends in the library's exception.
            std::string external = string_at(entry, "name");
            auto external_type = json_to_type(containers.at(external));
            // enumeration_at gets a literal bound here, which has to change along with the number
            // of linkage types.
            auto linkage = static_cast<LinkageType>(
                enumeration_at(entry, "linkage_type", 2, "Invalid linkage type"));
            builder.add_external(external, *external_type, linkage);
        }
    }
    if (const json& arguments = top_level(document, "arguments"); !arguments.is_null()) {
        // Arguments are added in array order, which need not be the name order used for the rest.
        for (const json& entry : array_of(arguments)) {
            std::string argument = string_of(entry);
            auto argument_type = json_to_type(containers.at(argument));
            builder.add_container(argument, *argument_type, true, false);
        }
    }
    if (!containers.is_null()) {
        // The library's objects keep their keys sorted: the rest is added in name order.
        const Function& function = builder.function();
        for (const auto& [container, value] : object_of(containers)) {
            // With containers A, B and i, external A and argument B, just i is added here; adding
            // the other two again would declare them twice.
            if (function.is_argument(container) || function.is_external(container)) continue;
            builder.add_container(container, *json_to_type(value), false, false);
        }
    }

    // Every type spelled in declarations, once the structures and containers it names exist.
    const Function& read = builder.function();
    check_type(read, read.return_type(), "the return type");
    if (const json& structures = top_level(document, "structures"); !structures.is_null()) {
        for (const json& entry : array_of(structures)) {
            const std::string name = string_at(entry, "name");
            const types::StructureDefinition& definition = read.structure(name);
            // Members are addressed by position, and member_type takes a symbolic integer, so the
            // loop index is wrapped before the call.
            for (std::size_t i = 0; i < definition.num_members(); ++i) {
                const auto index = symcore::integer(static_cast<long long>(i));
                check_type(read, definition.member_type(index), "structure " + name);
            }
        }
    }
    if (!containers.is_null()) {
        for (const auto& [container, value] : object_of(containers)) {
            if (read.exists(container)) {
                check_type(read, read.type(container), "container " + container);
            }
        }
    }

    // The builder's function already has a root, which is filled in place. Declarations have to be
    // in by now, since the readers check operands against the function as they add nodes.
    json_to_sequence(top_level(document, "root"), builder, builder.subject().root());

    if (const json& metadata = top_level(document, "metadata"); !metadata.is_null()) {
        for (const auto& [key, value] : object_of(metadata)) {
            builder.subject().add_metadata(key, string_of(value));
        }
    }

    // Needs the finished tree, and compares it with the stored counter, not with the builder's own
    // count. Once that has passed, the stored counter replaces the count, so later elements
    // continue from where the written function stood.
    check_element_ids(builder.subject().root(), element_counter);
    builder.set_element_counter(element_counter);
    // Hands ownership of the function to the caller; the builder is not used after this.
    return builder.move();
}

} // namespace serializer
} // namespace velk
