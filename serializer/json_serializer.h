#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "builder/structured_velk_builder.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/debug_info.h"
#include "ir/function_type.h"
#include "ir/structured_velk.h"
#include "symbolic/symbolic.h"
#include "types/scalar.h"
#include "types/storage_type.h"
#include "types/structure.h"
#include "types/type.h"

namespace velk {
namespace analysis {
class AnalysisManager;
}

namespace serializer {

using json = nlohmann::json;

// The deepest document the reader takes, in JSON levels (the document object is level 1); a
// deeper one is refused before reading, since the readers recurse once per level of control
// flow and of type nesting. Whatever else walks a function, its documents included, stays
// within the stack up to this depth.
inline constexpr std::size_t max_document_nesting = 512;
// The most JSON levels a type object spans, itself included: each nested type lies at most two
// levels below the one around it (a function's parameters sit in a list), and the innermost
// one's storage type holds a list of expression text.
inline constexpr std::size_t max_type_document_levels = 2 * types::max_type_nesting + 2;

// "CPU" and "NV_GLOBAL" give the shared constants, any other text a function type holding
// it; validation is what refuses unknown types.
FunctionType function_type_from_string(const std::string& text);

// Writes a structured function as one JSON document and reads it back into a new function
// with the same element ids and element counter. Holds no state: every operation works on
// its arguments only, so serializers are made as local objects wherever one is needed.
//
// Writers fill the value they are given (a null value becomes an object). Readers use only
// checked access: a missing member or a member of the wrong kind raises the JSON library's
// error, never a read of absent data. Documents come from outside, so the readers also refuse,
// with InvalidVELKException, names that the builder would not accept, literals that could not
// stand in generated code and numbers outside the enumeration they select.
class JSONSerializer {
public:
    JSONSerializer() = default;
    virtual ~JSONSerializer() = default;

    // The whole function. This class ignores both pointers; a subclass may write only part.
    virtual json serialize(const StructuredVELK& function, analysis::AnalysisManager* manager,
                           structured_control_flow::Sequence* sequence);
    // The function with only the root's children first .. last - 1 and their transitions, and
    // when kept is given only its containers besides the arguments and externals.
    json serialize_part(const StructuredVELK& function, std::size_t first, std::size_t last,
                        const std::unordered_set<std::string>* kept = nullptr);
    // The same with children of another sequence of the function as the root's; when kept is
    // given, only the arguments it names.
    json serialize_part(const StructuredVELK& function, const structured_control_flow::Sequence& sequence,
                        std::size_t first, std::size_t last,
                        const std::unordered_set<std::string>* kept = nullptr);
    // A new function, or an exception and nothing.
    std::unique_ptr<StructuredVELK> deserialize(json& document);

    // ---- Expression text ----

    // The text of a non-empty expression or condition.
    static std::string expression(const symbolic::Expression& expression);
    // Reads expression text as the JSON form stores it: parses it and gives the special
    // function symbols (sizes, extensions, truncations) their own classes again, with the size
    // of a structure referring to a structure type of that name.
    static symbolic::Expression parse_expression(const std::string& text);
    // The value must be a string of expression text; a condition must parse to a boolean
    // (std::runtime_error "rcp_dynamic_cast: cannot convert." otherwise).
    static symbolic::Expression json_to_expression(const json& value);
    static symbolic::Condition json_to_condition(const json& value);

    // ---- Types and debug information ----

    void debug_info_to_json(json& object, const DebugInfo& debug_info) const;
    DebugInfo json_to_debug_info(const json& object) const;

    void storage_type_to_json(json& object, const types::StorageType& storage_type) const;
    types::StorageType json_to_storage_type(const json& object) const;

    void type_to_json(json& object, const types::IType& type) const;
    std::unique_ptr<types::IType> json_to_type(const json& object) const;

    void structure_definition_to_json(json& object,
                                      const types::StructureDefinition& definition) const;
    void json_to_structure_definition(const json& object, builder::StructuredVELKBuilder& builder) const;

    // [{"name": ..., "type": scalar type object}, ...] in order; a type of another kind is
    // refused with InvalidVELKException.
    std::vector<std::pair<std::string, types::Scalar>> json_to_arguments(const json& value) const;

    // ---- Structured control flow ----

    void sequence_to_json(json& j, const structured_control_flow::Sequence& sequence) const;
    // The sequence with only its children first .. last - 1 and their transitions.
    void sequence_to_json(json& j, const structured_control_flow::Sequence& sequence,
                          std::size_t first, std::size_t last) const;
    void block_to_json(json& j, const structured_control_flow::Block& block) const;
    void for_to_json(json& j, const structured_control_flow::For& loop) const;
    void map_to_json(json& j, const structured_control_flow::Map& map) const;
    void while_node_to_json(json& j, const structured_control_flow::While& loop) const;
    void if_else_to_json(json& j, const structured_control_flow::IfElse& if_else) const;
    void break_node_to_json(json& j, const structured_control_flow::Break& node) const;
    void continue_node_to_json(json& j, const structured_control_flow::Continue& node) const;
    void return_node_to_json(json& j, const structured_control_flow::Return& node) const;
    void schedule_type_to_json(json& j,
                               const structured_control_flow::ScheduleType& schedule_type) const;

    using Assignments = structured_control_flow::Assignments;

    // Reads a sequence object into an existing empty sequence, giving it its stored id.
    void json_to_sequence(const json& j, builder::StructuredVELKBuilder& builder,
                          structured_control_flow::Sequence& sequence) const;
    // Each appends one node, followed by a transition with `assignments`, to `parent`.
    void json_to_block_node(const json& j, builder::StructuredVELKBuilder& builder,
                            structured_control_flow::Sequence& parent,
                            const Assignments& assignments) const;
    void json_to_for_node(const json& j, builder::StructuredVELKBuilder& builder,
                          structured_control_flow::Sequence& parent,
                          const Assignments& assignments) const;
    void json_to_map_node(const json& j, builder::StructuredVELKBuilder& builder,
                          structured_control_flow::Sequence& parent,
                          const Assignments& assignments) const;
    void json_to_while_node(const json& j, builder::StructuredVELKBuilder& builder,
                            structured_control_flow::Sequence& parent,
                            const Assignments& assignments) const;
    void json_to_if_else_node(const json& j, builder::StructuredVELKBuilder& builder,
                              structured_control_flow::Sequence& parent,
                              const Assignments& assignments) const;
    void json_to_break_node(const json& j, builder::StructuredVELKBuilder& builder,
                            structured_control_flow::Sequence& parent,
                            const Assignments& assignments) const;
    void json_to_continue_node(const json& j, builder::StructuredVELKBuilder& builder,
                               structured_control_flow::Sequence& parent,
                               const Assignments& assignments) const;
    void json_to_return_node(const json& j, builder::StructuredVELKBuilder& builder,
                             structured_control_flow::Sequence& parent,
                             const Assignments& assignments) const;
    structured_control_flow::ScheduleType json_to_schedule_type(const json& j) const;

    // ---- Data flow ----

    void dataflow_to_json(json& j, const data_flow::DataFlowGraph& graph) const;
    // Creates the nodes and memlets of the object in the block's empty graph.
    void json_to_dataflow(const json& j, builder::StructuredVELKBuilder& builder,
                          structured_control_flow::Block& block) const;

private:
    // A type object found nesting levels deep in types; one deeper than types may nest is
    // refused before it is read.
    std::unique_ptr<types::IType> json_to_type(const json& object, std::size_t nesting) const;

    // Stored ids go straight into the elements the builder just created.
    static void set_element_id(Element& element, const json& object);
};

} // namespace serializer
} // namespace velk
