/*
 * Holds a typed literal as a data-flow node and checks that its text may stand in for a value.
 * Construction stores the text through AccessNode and keeps the node's own clone of the type.
 * Validation first looks for container names in the text, then for incoming memlets, and last
 * hands text and type to the shared literal and type rules.
 */
#include "ir/data_flow/constant_node.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/literal_rule.h"
#include "ir/type_rule.h"

namespace velk::data_flow {

ConstantNode::ConstantNode(std::uint64_t element_id, const DebugInfo& debug_info,
                           graph::Vertex vertex, DataFlowGraph& parent, const std::string& data,
                           const types::IType& type)
    : AccessNode(element_id, debug_info, vertex, parent, data), type_(type.clone()) {}

namespace {

bool is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The first name in the text that is a container of the function, skipping numbers and
// character literals; empty when there is none.
std::string container_named_in(const std::string& text, const Function& function) {
    // A number swallows the letters joined to it: in "1e5 + n" the scan passes over 1e5 whole and
    // looks up n, not e5.
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal. An unclosed quote carries i to the end or past it, where the outer loop
            // stops.
            for (++i; i < text.size() && text[i] != '\''; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
        } else if (c >= '0' && c <= '9') {
            while (i < text.size() && is_name_char(static_cast<unsigned char>(text[i]))) ++i;
        } else if (is_name_start(c)) {
            const std::size_t start = i;
            while (i < text.size() && is_name_char(static_cast<unsigned char>(text[i]))) ++i;
            std::string name = text.substr(start, i - start);
            if (function.exists(name)) return name;
        } else {
            ++i;
        }
    }
    return {};
}

} // namespace

void ConstantNode::validate(const Function& function) const {
    // The whole text is looked up besides the names inside it, which also catches a container
    // whose name the scan would split.
    const std::string& literal = data();
    // A name inside the text would be a read of that container that no memlet shows.
    if (function.exists(literal) || !container_named_in(literal, function).empty()) {
        throw InvalidVELKException("ConstantNode " + literal + " uses variable");
    }
    if (get_parent().in_degree(*this) > 0) {
        throw InvalidVELKException("ConstantNode " + literal + " has incoming edges");
    }
    check_literal("ConstantNode ", literal, *type_);
    check_type(function, *type_, "constant node " + std::to_string(element_id()));
}

std::unique_ptr<DataFlowNode> ConstantNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                  DataFlowGraph& parent) const {
    // The constructor clones *type_ again, so the copy and this node each own a type.
    return std::make_unique<ConstantNode>(element_id, debug_info(), vertex, parent, data(),
                                          *type_);
}

} // namespace velk::data_flow
