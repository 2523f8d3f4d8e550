/*
 * Generates the code of one library node as a braced group in which each connector with a memlet
 * is a local variable. Control runs through dispatch: it checks the connector names, loads the
 * inputs, pre-loads the outputs, calls the virtual dispatch_code for the node's own statements,
 * then stores the outputs back. The memlets give both the type of each local and the text of the
 * container element it is loaded from or stored to. A derived kind usually overrides dispatch_code
 * alone and relies on the locals being declared before it runs.
 */
#include "codegen/dispatchers/library_node_dispatcher.h"

#include <algorithm>
#include <ostream>

#include "codegen/dispatchers/access_text.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/exceptions.h"
#include "ir/name_rules.h"

namespace velk::codegen {

// The emitter keeps references, not copies, so all four arguments must outlive it.
LibraryNodeDispatcher::LibraryNodeDispatcher(LanguageExtension& language_extension,
                                             const Function& function,
                                             const data_flow::DataFlowGraph& data_flow_graph,
                                             const data_flow::LibraryNode& node)
    : language_extension_(language_extension), function_(function),
      data_flow_graph_(data_flow_graph), node_(node) {}

// The default hook writes nothing and returns false; the matching end_node ignores both its
// arguments.
bool LibraryNodeDispatcher::begin_node(PrettyPrinter&) {
    return false;
}

void LibraryNodeDispatcher::end_node(PrettyPrinter&, bool) {}

void LibraryNodeDispatcher::dispatch_code(PrettyPrinter&, PrettyPrinter&, CodeSnippetFactory&) {}

InstrumentationInfo LibraryNodeDispatcher::instrumentation_info() const {
    return InstrumentationInfo(node_.element_id(), ElementType_Unknown, TargetType_SEQUENTIAL,
                               analysis::LoopInfo{}, {});
}

// Searches the node's out edges for the one whose source connector has the name at this index. The
// first match is returned.
const data_flow::Memlet& LibraryNodeDispatcher::output_memlet(std::size_t index) const {
    const std::string& connector = node_.output(index);
    for (const data_flow::Memlet& memlet : data_flow_graph_.out_edges(node_)) {
        if (memlet.src_conn() == connector) return memlet;
    }
    throw InvalidVELKException("Codegen: Output connector " + connector + " of library node " +
                               node_.code().value() + " has no memlet");
}

void LibraryNodeDispatcher::dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                                     CodeSnippetFactory& snippets) {
    const LanguageExtension& ext = language_extension_;
    // Connectors become locals of the statement group, written as they stand. (A node that
    // expands before generation never gets here, so its connectors may name containers.)
    node_.check_connector_names();
    // A local with a container's name would shadow that container inside the braces, and later
    // loads and stores in the group would then reach the local instead.
    node_.check_connectors_hide_no_container(function_);
    // The braces scope the locals, so two nodes in the same graph can use equal connector names.
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);

    // Entry i belongs to input connector i, and is null when no memlet feeds it.
    const auto inputs = data_flow_graph_.in_edges_by_connector(node_);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const data_flow::Memlet* m = inputs[i];
        // The node's code reads every input local; an unfed one would be read uninitialised.
        if (m == nullptr) {
            throw InvalidVELKException("Codegen: Input connector " + node_.input(i) +
                                       " of library node " + node_.code().value() +
                                       " has no memlet");
        }
        const auto& src = dynamic_cast<const data_flow::AccessNode&>(m->src());
        const std::string& c = m->dst_conn();
        const types::IType& t = m->result_type(function_);
        // Types copied by bytes are declared without an initialiser and then filled. The length is
        // sizeof the local, so it follows the declared type and needs no separate size
        // computation.
        if (copied_by_bytes(t, function_)) {
            main << ext.declaration(c, t, false, false) << ";" << std::endl;
            main << "memcpy(&" << c << ", &" << ext.access_node(src)
                 << ext.subset(m->base_type(), m->subset()) << ", sizeof " << c << ");"
                 << std::endl;
        } else {
            // A literal is already a value of the connector's type.
            const bool constant = dynamic_cast<const data_flow::ConstantNode*>(&src) != nullptr;
            const std::string value =
                constant ? ext.access_node(src) + ext.subset(m->base_type(), m->subset())
                         : loaded_value(ext, *m, src);
            main << ext.declaration(c, t, false, false) << " = " << value << ";" << std::endl;
        }
    }

    // Outputs start with their destination's current content, so a kind that writes only part
    // of an output keeps the rest.
    const auto outputs = data_flow_graph_.out_edges_by_connector(node_);
    const auto& input_names = node_.inputs();
    for (const data_flow::Memlet* m : outputs) {
        // An output connector without a memlet gets no local and no store. Code that needs that
        // local asks output_memlet, which throws in this case.
        if (m == nullptr) continue;
        const std::string& c = m->src_conn();
        check_connector_name(c);
        // A connector that is both input and output was already declared by the input loop, and a
        // second declaration in the same block would not compile. It therefore starts with the
        // input's value, not the destination's, and the store loop below still writes it back.
        if (std::find(input_names.begin(), input_names.end(), c) != input_names.end()) continue;
        const auto& dst = dynamic_cast<const data_flow::AccessNode&>(m->dst());
        const types::IType& t = m->result_type(function_);
        if (copied_by_bytes(t, function_)) {
            main << ext.declaration(c, t, false, false) << ";" << std::endl;
            main << "memcpy(&" << c << ", &" << ext.access_node(dst)
                 << ext.subset(m->base_type(), m->subset()) << ", sizeof " << c << ");"
                 << std::endl;
        } else {
            main << ext.declaration(c, t, false, false) << " = " << loaded_value(ext, *m, dst)
                 << ";" << std::endl;
        }
    }

    main << std::endl;
    // The kind's statements must sit between loads and stores: earlier they would find no locals,
    // later their results would not reach the containers.
    dispatch_code(main, globals, snippets);
    main << std::endl;

    for (const data_flow::Memlet* m : outputs) {
        if (m == nullptr) continue;
        const auto& dst = dynamic_cast<const data_flow::AccessNode&>(m->dst());
        const std::string& c = m->src_conn();
        std::string target;
        if (function_.is_external(dst.data())) {
            // An external is the address of a global: that address never changes, but the
            // element it indexes does, and is written like a tasklet's store.
            if (m->subset().empty()) continue;
            target = loaded_value(ext, *m, dst);
        } else {
            target = ext.access_node(dst) + ext.subset(m->base_type(), m->subset());
        }
        // This is the same test on the same memlet type as in the pre-load, so a local filled by
        // memcpy is also stored by memcpy and the rest by plain assignment.
        if (copied_by_bytes(m->result_type(function_), function_)) {
            main << "memcpy(&" << target << ", &" << c << ", sizeof " << c << ");" << std::endl;
        } else {
            main << target << " = " << c << ";" << std::endl;
        }
    }

    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace velk::codegen
