/*
 * Supplies the state and default behaviour that library-node kinds share. symbols() and
 * check_operands() both read the virtual integer_parameters(), so a kind that overrides that one
 * method gets both. With nothing overridden, a node reports no symbols, passes the operand check,
 * has an empty flop count and is never lowered.
 */
#include "ir/data_flow/library_node.h"

#include "ir/integer_expressions.h"

namespace velk::data_flow {

LibraryNode::LibraryNode(std::uint64_t element_id, const DebugInfo& debug_info,
                         graph::Vertex vertex, DataFlowGraph& parent, const LibraryNodeCode& code,
                         const std::vector<std::string>& outputs,
                         const std::vector<std::string>& inputs, bool side_effect,
                         const ImplementationType& implementation_type)
    : CodeNode(element_id, debug_info, vertex, parent, outputs, inputs),
      code_(code),
      side_effect_(side_effect),
      implementation_type_(implementation_type) {}

std::string LibraryNode::toStr() const { return code_.value(); }

symbolic::SymbolSet LibraryNode::symbols() const {
    symbolic::SymbolSet result;
    // For parameters N * 4 and N + M, the atoms {N} and {N, M} merge into {N, M}.
    for (const symbolic::Expression& parameter : integer_parameters()) {
        const symbolic::SymbolSet atoms = symbolic::atoms(parameter);
        result.insert(atoms.begin(), atoms.end());
    }
    return result;
}

std::vector<symbolic::Expression> LibraryNode::integer_parameters() const { return {}; }

void LibraryNode::check_operands(const Function& function) const {
    // The element id goes along with each parameter, to tell which node it belongs to.
    const std::string where = "library node " + std::to_string(element_id());
    for (const symbolic::Expression& parameter : integer_parameters()) {
        check_integer_expression(function, parameter, where);
    }
}

symbolic::Expression LibraryNode::flop() const { return {}; }

bool LibraryNode::expand(builder::StructuredVELKBuilder&, analysis::AnalysisManager&) {
    return false;
}

} // namespace velk::data_flow
