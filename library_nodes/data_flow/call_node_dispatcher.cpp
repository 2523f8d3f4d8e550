/*
 * Turns a call node into one line of code: dispatch_code finds out whether a result is kept, and
 * write_call, which the invoke dispatcher also uses, spells the callee and the arguments. A direct
 * callee needs only its name behind the externals prefix, while a pointer callee needs a cast to a
 * function-pointer type, which is put together from the memlets. The callee text is finished
 * before the first write, so a refused name, memlet or language leaves no partial call line.
 */
#include "library_nodes/data_flow/call_node_dispatcher.h"

#include <ostream>
#include <stdexcept>

#include "ir/exceptions.h"
#include "builder/function_builder.h"
#include "ir/name_rules.h"

namespace velk::data_flow {

namespace {

// "<result> (*)(<parameters>)" from the types the memlets of "_ret" and of the inputs carry;
// "void (*)" without a "_ret" memlet.
std::string function_pointer_type(const codegen::LanguageExtension& language_extension,
                                  const Function& function, const DataFlowGraph& graph,
                                  const LibraryNode& node) {
    std::string text = "void (*)";
    for (const Memlet& memlet : graph.out_edges(node)) {
        if (memlet.src_conn() == "_ret") {
            // The empty name leaves the bare type. With a double result and inputs of int and
            // double, the text grows from "double  (*)" to "double  (*)(int , double )".
            text = language_extension.declaration("", memlet.result_type(function), false, false) +
                   " (*)";
            break;
        }
    }
    text += "(";
    // Entries stand in the order of the input connectors, with null for one that has no memlet. An
    // argument's type is taken from its memlet, so a gap cannot be spelled and is an error.
    const auto arguments = graph.in_edges_by_connector(node);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == nullptr) {
            throw InvalidVELKException("Codegen: Input connector " + node.input(i) +
                                       " of library node " + node.code().value() +
                                       " has no memlet");
        }
        if (i > 0) text += ", ";
        text +=
            language_extension.declaration("", arguments[i]->result_type(function), false, false);
    }
    return text + ")";
}

} // namespace

CallNodeDispatcher::CallNodeDispatcher(codegen::LanguageExtension& language_extension,
                                       const Function& function,
                                       const DataFlowGraph& data_flow_graph, const CallNode& node)
    : LibraryNodeDispatcher(language_extension, function, data_flow_graph, node) {}

void CallNodeDispatcher::dispatch_code(codegen::PrettyPrinter& main, codegen::PrettyPrinter&,
                                       codegen::CodeSnippetFactory&) {
    // The cast holds because the constructor accepts only a CallNode.
    const auto& node = static_cast<const CallNode&>(node_);
    const bool is_void = node.is_void(function_);
    if (!is_void) output_memlet(0); // the frame declares _ret only when a memlet stores it
    write_call(main, language_extension_, function_, data_flow_graph_, node, "CallNode",
               node.callee_name(), is_void);
}

void write_call(codegen::PrettyPrinter& main, const codegen::LanguageExtension& language_extension,
                const Function& function, const DataFlowGraph& graph, const LibraryNode& node,
                const std::string& node_name, const std::string& callee_name, bool is_void) {
    builder::check_name(callee_name);
    std::string callee = language_extension.externals_prefix() + callee_name;
    // A pointer container holds the callee's address (is_indirect_call of both kinds).
    if (function.type(callee_name).type_id() == types::TypeID::Pointer) {
        // The pointer is read by its container name, without the prefix of externals.
        const std::string type = function_pointer_type(language_extension, function, graph, node);
        const std::string language = language_extension.language();
        // The language matters only for a pointer callee; a direct call has the same form for each
        // extension, apart from the prefix.
        if (language == "C") {
            callee = "((" + type + ") " + callee_name + ")";
        } else if (language == "C++" || language == "CUDA") {
            // CUDA code is C++: the same cast applies.
            callee = "reinterpret_cast<" + type + ">(" + callee_name + ")";
        } else {
            throw std::runtime_error(node_name + ": Indirect calls are not supported for " +
                                     language + " language extension");
        }
    }
    // The caller passes is_void because call and invoke nodes decide it by different rules.
    if (!is_void) main << node.output(0) << " = ";
    main << callee << "(";
    const auto& inputs = node.inputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The separator goes before each argument but the first, so a call without inputs ends in
        // "()".
        if (i > 0) main << ", ";
        main << inputs[i];
    }
    main << ");" << std::endl;
}

} // namespace velk::data_flow
