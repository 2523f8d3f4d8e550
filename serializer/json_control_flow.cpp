/*
 * Turns the control-flow tree of a function into JSON and back. Writing goes down from a sequence:
 * sequence_to_json picks the writer for each child by its dynamic type, and loops and branches
 * call it again for their bodies. Reading mirrors this: json_to_sequence fills a sequence that
 * already exists, picks a reader by the child's "type" string, and that reader adds the node
 * through the shared builder and hands a body back to json_to_sequence. Both halves must agree on
 * member names and type strings, and a new node gets its stored element id right after the builder
 * has added it.
 */
#include <stdexcept>

#include "ir/data_flow/constant_node.h"
#include "ir/exceptions.h"
#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"

namespace velk {
namespace serializer {

using namespace reading;
namespace scf = structured_control_flow;

namespace {

// A symbol's text must read back as that symbol, or the function read here could not be
// written and read again.
symbolic::Symbol symbol_of(const std::string& text) {
    symbolic::Symbol symbol = symbolic::symbol(text);
    symbolic::Expression parsed;
    try {
        parsed = symbolic::parse(text);
    } catch (const symcore::ParseError&) {
    }
    // parsed stays null when the text does not parse, so both failures end in the same exception.
    // The text "i + 1" does parse, but to a sum, which is not equal to the symbol of that name and
    // is refused; "i" gives the same symbol both ways and is returned.
    if (parsed.is_null() || !symbolic::eq(parsed, symbol)) {
        throw InvalidVELKException("JSON: " + text + " is not a symbol name");
    }
    return symbol;
}

} // namespace

// Replaces the id the builder drew for a new element with the stored one. It must run before the
// element is looked up by id, as json_to_dataflow does for the ends of its edges.
void JSONSerializer::set_element_id(Element& element, const json& object) {
    element.element_id_ = unsigned_at(object, "element_id");
}

// ---- Writing ----

namespace {

// j may come in as null: the first operator[] with a key makes it an object. For child nodes the
// type string is what json_to_sequence dispatches on, so a string changed in a writer must change
// there too.
void common_members(const JSONSerializer& serializer, json& j, const char* type,
                    const Element& element) {
    j["type"] = type;
    j["element_id"] = element.element_id();
    serializer.debug_info_to_json(j["debug_info"], element.debug_info());
}

} // namespace

void JSONSerializer::sequence_to_json(json& j, const scf::Sequence& sequence) const {
    sequence_to_json(j, sequence, 0, sequence.size());
}

// Writes the children from first up to but not including last as if they were the whole sequence.
// The two arrays run in parallel and the reader pairs them by index. With first 1 and last 3,
// children 1 and 2 land at positions 0 and 1 with their transitions; with first equal to last both
// arrays are empty. last must not exceed the size of the sequence, which is not tested here.
// Nested sequences use the overload without a range and are written whole.
void JSONSerializer::sequence_to_json(json& j, const scf::Sequence& sequence, std::size_t first,
                                      std::size_t last) const {
    common_members(*this, j, "sequence", sequence);
    json children = json::array();
    json transitions = json::array();
    for (std::size_t i = first; i < last; ++i) {
        auto [child, transition] = sequence.at(i);
        json child_object;
        if (const auto* block = dynamic_cast<const scf::Block*>(&child)) {
            block_to_json(child_object, *block);
        } else if (const auto* loop = dynamic_cast<const scf::For*>(&child)) {
            for_to_json(child_object, *loop);
        } else if (const auto* nested = dynamic_cast<const scf::Sequence*>(&child)) {
            sequence_to_json(child_object, *nested);
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&child)) {
            if_else_to_json(child_object, *if_else);
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&child)) {
            while_node_to_json(child_object, *while_loop);
        } else if (const auto* ret = dynamic_cast<const scf::Return*>(&child)) {
            return_node_to_json(child_object, *ret);
        } else if (const auto* brk = dynamic_cast<const scf::Break*>(&child)) {
            break_node_to_json(child_object, *brk);
        } else if (const auto* cont = dynamic_cast<const scf::Continue*>(&child)) {
            continue_node_to_json(child_object, *cont);
        } else if (const auto* map = dynamic_cast<const scf::Map*>(&child)) {
            map_to_json(child_object, *map);
        } else {
            // Reached by a node kind that has no branch above. A new kind needs a branch here and
            // in json_to_sequence and, if it holds a body, one in collect_ids of
            // json_document.cpp, or the ids inside that body are left out of the duplicate check.
            throw std::runtime_error("Unknown child type");
        }
        children.push_back(std::move(child_object));

        json transition_object;
        common_members(*this, transition_object, "transition", transition);
        json assignments = json::array();
        for (const auto& [symbol, value] : transition.assignments()) {
            // Each inner pair starts with a string, so the library builds an object with two
            // members from these braces, not an array of arrays.
            assignments.push_back({{"symbol", expression(symbol)}, {"expression", expression(value)}});
        }
        transition_object["assignments"] = std::move(assignments);
        transitions.push_back(std::move(transition_object));
    }
    j["children"] = std::move(children);
    j["transitions"] = std::move(transitions);
}

void JSONSerializer::block_to_json(json& j, const scf::Block& block) const {
    common_members(*this, j, "block", block);
    dataflow_to_json(j["dataflow"], block.dataflow());
}

namespace {

// Shared by for and map, which differ in the document by their type string and the map's schedule.
// The header parts are read back through symbol_of, json_to_expression and json_to_condition, and
// the body recurses into sequence_to_json.
void loop_members(const JSONSerializer& serializer, json& j, const scf::StructuredLoop& loop) {
    j["indvar"] = JSONSerializer::expression(loop.indvar());
    j["init"] = JSONSerializer::expression(loop.init());
    j["condition"] = JSONSerializer::expression(loop.condition());
    j["update"] = JSONSerializer::expression(loop.update());
    serializer.sequence_to_json(j["root"], loop.root());
}

} // namespace

void JSONSerializer::for_to_json(json& j, const scf::For& loop) const {
    common_members(*this, j, "for", loop);
    loop_members(*this, j, loop);
}

void JSONSerializer::map_to_json(json& j, const scf::Map& map) const {
    common_members(*this, j, "map", map);
    loop_members(*this, j, map);
    // json_to_map_node asks for this member, so it is written even when the schedule has no
    // properties.
    schedule_type_to_json(j["schedule_type"], map.schedule_type());
}

// A while has no condition in the document: besides the common members it consists of its body.
void JSONSerializer::while_node_to_json(json& j, const scf::While& loop) const {
    common_members(*this, j, "while", loop);
    sequence_to_json(j["root"], loop.root());
}

void JSONSerializer::if_else_to_json(json& j, const scf::IfElse& if_else) const {
    common_members(*this, j, "if_else", if_else);
    json branches = json::array();
    // The array keeps the order of the branches, and the reader adds the cases in that order. A
    // branch object has no id of its own; id and debug info are those of its body sequence.
    for (std::size_t i = 0; i < if_else.size(); ++i) {
        auto [branch, condition] = if_else.at(i);
        json branch_object;
        branch_object["condition"] = expression(condition);
        sequence_to_json(branch_object["root"], branch);
        branches.push_back(std::move(branch_object));
    }
    j["branches"] = std::move(branches);
}

void JSONSerializer::break_node_to_json(json& j, const scf::Break& node) const {
    common_members(*this, j, "break", node);
}

void JSONSerializer::continue_node_to_json(json& j, const scf::Continue& node) const {
    common_members(*this, j, "continue", node);
}

void JSONSerializer::return_node_to_json(json& j, const scf::Return& node) const {
    common_members(*this, j, "return", node);
    j["data"] = node.data();
    // The key data_type marks a constant return: json_to_return_node chooses between its two
    // builder calls by the presence of this key, so it must stay out for other returns.
    if (node.is_constant()) type_to_json(j["data_type"], *node.type());
}

void JSONSerializer::schedule_type_to_json(json& j, const scf::ScheduleType& schedule_type) const {
    j["value"] = schedule_type.value();
    // Starting from an object writes an empty property set as {}; a default json would be null,
    // which json_to_schedule_type does not take.
    json properties = json::object();
    for (const auto& [key, value] : schedule_type.properties()) properties[key] = value;
    j["properties"] = std::move(properties);
}

// ---- Reading ----

void JSONSerializer::json_to_sequence(const json& j, builder::StructuredVELKBuilder& builder,
                                      scf::Sequence& sequence) const {
    // Fills a sequence the caller has made: the function's root, a loop or branch body, or a
    // nested sequence. It must come in without children, because the transition of child i is
    // fetched below by position i. An exception leaves it partly filled; deserialize then drops
    // the builder together with the function.
    set_element_id(sequence, j);
    sequence.set_debug_info(json_to_debug_info(member(j, "debug_info")));
    if (string_at(j, "type") != "sequence") throw std::runtime_error("expected sequence type");

    const json& children = member(j, "children");
    // Null children mean an empty sequence, and the transitions are then not looked at.
    if (children.is_null()) return;
    const json::array_t& child_objects = array_of(children);
    const json::array_t& transition_objects = array_of(member(j, "transitions"));
    // Checked before a child is added, since index i below must exist in both arrays. Three
    // children with two transitions are refused; with two children and three transitions, the
    // third transition is not read.
    if (transition_objects.size() < child_objects.size()) {
        throw InvalidVELKException("JSON: a sequence needs one transition per child");
    }
    for (std::size_t i = 0; i < child_objects.size(); ++i) {
        const json& child = child_objects[i];
        const json& transition = transition_objects[i];

        // Read ahead of the child because the builder calls take the assignments together with the
        // new node.
        Assignments assignments;
        for (const json& assignment : array_of(member(transition, "assignments"))) {
            // Value and name are both parsed before the insertion, so a repeated symbol is still
            // checked: after i = 1, an entry i = 2 is parsed and then dropped.
            symbolic::Expression value = json_to_expression(member(assignment, "expression"));
            symbolic::Symbol symbol = symbol_of(string_at(assignment, "symbol"));
            assignments.emplace(symbol, value);  // the first value of a symbol stays
        }

        const std::string type = string_at(child, "type");
        if (type == "block") {
            json_to_block_node(child, builder, sequence, assignments);
        } else if (type == "for") {
            json_to_for_node(child, builder, sequence, assignments);
        } else if (type == "if_else") {
            json_to_if_else_node(child, builder, sequence, assignments);
        } else if (type == "while") {
            json_to_while_node(child, builder, sequence, assignments);
        } else if (type == "break") {
            json_to_break_node(child, builder, sequence, assignments);
        } else if (type == "continue") {
            json_to_continue_node(child, builder, sequence, assignments);
        } else if (type == "return") {
            json_to_return_node(child, builder, sequence, assignments);
        } else if (type == "map") {
            json_to_map_node(child, builder, sequence, assignments);
        } else if (type == "sequence") {
            DebugInfo debug_info = json_to_debug_info(member(child, "debug_info"));
            // No set_element_id follows here: json_to_sequence sets the id of the nested sequence
            // from the same object.
            scf::Sequence& nested = builder.add_sequence(sequence, assignments, debug_info);
            json_to_sequence(child, builder, nested);
        } else {
            throw std::runtime_error("Unknown child type");
        }

        // Relies on the branch above having added one child to this sequence, so that position i
        // is the pair just made; bodies read on the way went into sequences of their own. The
        // transition's debug info and id come from its own object, which the child's reader never
        // sees, so they are set here.
        scf::Transition& added = sequence.at(i).second;
        added.set_debug_info(json_to_debug_info(member(transition, "debug_info")));
        set_element_id(added, transition);
        added.check_operands(builder.subject());
    }
}

void JSONSerializer::json_to_block_node(const json& j, builder::StructuredVELKBuilder& builder,
                                        scf::Sequence& parent,
                                        const Assignments& assignments) const {
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    // The block has to exist before its data flow is read, since json_to_dataflow adds nodes and
    // edges straight into it.
    scf::Block& block = builder.add_block(parent, assignments, debug_info);
    set_element_id(block, j);
    const json& dataflow = member(j, "dataflow");
    if (string_at(dataflow, "type") != "dataflow") throw std::runtime_error("Unknown dataflow type");
    json_to_dataflow(dataflow, builder, block);
}

void JSONSerializer::json_to_for_node(const json& j, builder::StructuredVELKBuilder& builder,
                                      scf::Sequence& parent,
                                      const Assignments& assignments) const {
    // The header is parsed in full before add_for, so a malformed part throws before the parent
    // has gained a loop.
    symbolic::Symbol indvar = symbol_of(string_at(j, "indvar"));
    symbolic::Expression init = json_to_expression(member(j, "init"));
    symbolic::Expression update = json_to_expression(member(j, "update"));
    symbolic::Condition condition = json_to_condition(member(j, "condition"));
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    // The builder takes the condition ahead of init and update. These last two have the same type,
    // so swapping them would still compile and would exchange the start value and the step.
    scf::For& loop =
        builder.add_for(parent, indvar, condition, init, update, assignments, debug_info);
    set_element_id(loop, j);
    // The header is checked before the body is read, so a bad operand in it is reported ahead of
    // an error further in.
    loop.check_operands(builder.subject());
    json_to_sequence(member(j, "root"), builder, loop.root());
}

void JSONSerializer::json_to_map_node(const json& j, builder::StructuredVELKBuilder& builder,
                                      scf::Sequence& parent,
                                      const Assignments& assignments) const {
    // Works like json_to_for_node, with the schedule type as an extra part that is read before the
    // node is made.
    scf::ScheduleType schedule_type = json_to_schedule_type(member(j, "schedule_type"));
    symbolic::Symbol indvar = symbol_of(string_at(j, "indvar"));
    symbolic::Expression init = json_to_expression(member(j, "init"));
    symbolic::Expression update = json_to_expression(member(j, "update"));
    symbolic::Condition condition = json_to_condition(member(j, "condition"));
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    scf::Map& map = builder.add_map(parent, indvar, condition, init, update, schedule_type,
                                    assignments, debug_info);
    set_element_id(map, j);
    map.check_operands(builder.subject());
    json_to_sequence(member(j, "root"), builder, map.root());
}

void JSONSerializer::json_to_while_node(const json& j, builder::StructuredVELKBuilder& builder,
                                        scf::Sequence& parent,
                                        const Assignments& assignments) const {
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    // Nothing of the while itself is left to check after this, as it has no header; operands in
    // its body are checked by the readers called for that body.
    scf::While& loop = builder.add_while(parent, assignments, debug_info);
    set_element_id(loop, j);
    json_to_sequence(member(j, "root"), builder, loop.root());
}

void JSONSerializer::json_to_if_else_node(const json& j, builder::StructuredVELKBuilder& builder,
                                          scf::Sequence& parent,
                                          const Assignments& assignments) const {
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    scf::IfElse& if_else = builder.add_if_else(parent, assignments, debug_info);
    set_element_id(if_else, j);
    for (const json& branch : array_of(member(j, "branches"))) {
        symbolic::Condition condition = json_to_condition(member(branch, "condition"));
        // The case starts with empty debug info; json_to_sequence then gives its body the stored
        // debug info and id.
        scf::Sequence& body = builder.add_case(if_else, condition, DebugInfo());
        const json& root = member(branch, "root");
        // Tested here so that a root of another type is refused before json_to_sequence takes an
        // id and debug info from it.
        if (string_at(root, "type") != "sequence") throw std::runtime_error("Unknown child type");
        json_to_sequence(root, builder, body);
    }
    // Runs after the loop because the conditions arrive with the cases; called earlier, it would
    // see an if_else without branches.
    if_else.check_operands(builder.subject());
}

void JSONSerializer::json_to_break_node(const json& j, builder::StructuredVELKBuilder& builder,
                                        scf::Sequence& parent,
                                        const Assignments& assignments) const {
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    // A break has neither body nor operands in the document, so adding it with the assignments of
    // its transition and setting the id completes it.
    scf::Break& node = builder.add_break(parent, assignments, debug_info);
    set_element_id(node, j);
}

void JSONSerializer::json_to_continue_node(const json& j, builder::StructuredVELKBuilder& builder,
                                           scf::Sequence& parent,
                                           const Assignments& assignments) const {
    DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
    // Handled as a break is, with a builder call of its own.
    scf::Continue& node = builder.add_continue(parent, assignments, debug_info);
    set_element_id(node, j);
}

void JSONSerializer::json_to_return_node(const json& j, builder::StructuredVELKBuilder& builder,
                                         scf::Sequence& parent,
                                         const Assignments& assignments) const {
    std::string data = string_at(j, "data");
    // contains looks at the key alone. With it, data goes to add_constant_return together with its
    // type; without it, data goes to add_return, which gets no type.
    if (j.contains("data_type")) {
        auto type = json_to_type(j.at("data_type"));
        DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
        scf::Return& node = builder.add_constant_return(parent, data, *type, assignments, debug_info);
        set_element_id(node, j);
    } else {
        DebugInfo debug_info = json_to_debug_info(member(j, "debug_info"));
        scf::Return& node = builder.add_return(parent, data, assignments, debug_info);
        set_element_id(node, j);
    }
}

scf::ScheduleType JSONSerializer::json_to_schedule_type(const json& j) const {
    scf::ScheduleType schedule_type(string_at(j, "value"));
    const json& properties = member(j, "properties");
    // An array passes this test too, and items() then gives its positions as keys: ["a", "b"] is
    // read as the properties "0" with value "a" and "1" with value "b". An empty array gives no
    // properties.
    if (!properties.is_array()) object_of(properties);  // an object, or the type error
    for (const auto& [key, value] : properties.items()) {
        schedule_type.properties()[key] = string_of(value);
    }
    return schedule_type;
}

} // namespace serializer
} // namespace velk
