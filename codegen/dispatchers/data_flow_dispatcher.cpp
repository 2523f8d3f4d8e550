/*
 * Turns one data-flow graph into statements of the function body, visiting its nodes in
 * topological order. A tasklet becomes a brace group with typed locals around one operation, and a
 * library node goes to a dispatcher looked up in a registry, with instrumentation around it where
 * the plan asks for it. Reference and dereference memlets are written from the access node they
 * leave, each as a group of its own. Types decide much of the text: they choose signedness, extra
 * rounding casts, and memcpy or assignment. Input that has no correct spelling ends in an
 * exception.
 */
#include "codegen/dispatchers/data_flow_dispatcher.h"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "codegen/dispatchers/access_text.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/runtime_helpers.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/exceptions.h"
#include "ir/name_rules.h"
#include "types/arithmetic_conversions.h"
#include "types/scalar.h"

namespace velk::codegen {

using types::TypeID;

namespace {

// Unsigned operations share their operators with the signed ones; the unsigned meaning comes
// from the types of the locals they read and write.
bool is_unsigned_operation(data_flow::TaskletCode code) {
    switch (code) {
    case data_flow::int_udiv:
    case data_flow::int_urem:
    case data_flow::int_lshr:
    case data_flow::int_umin:
    case data_flow::int_umax:
    case data_flow::int_ucmp:
    case data_flow::int_uge:
    case data_flow::int_ugt:
    case data_flow::int_ule:
    case data_flow::int_ult: return true;
    default: return false;
    }
}

// The type of a tasklet's connector local: the memlet's scalar result, made unsigned for an
// unsigned operation. Anything but a scalar throws std::bad_cast.
types::Scalar connector_type(const data_flow::Memlet& memlet, const Function& function,
                             bool unsigned_operation) {
    // The sign is changed on the locals because the operator text is the same for both. An Int32
    // of -1 loaded into an unsigned local is 4294967295, so dividing it by 2 gives 2147483647 and
    // not 0. The new Scalar is built from the primitive type alone and takes over nothing else
    // from the container's type.
    const auto& scalar = dynamic_cast<const types::Scalar&>(memlet.result_type(function));
    return unsigned_operation ? types::Scalar(scalar.as_unsigned().primitive_type())
                              : types::Scalar(scalar.primitive_type());
}

// These are the codes whose result is rounded to the common type of the inputs in
// dispatch_tasklet. A code that is neither listed here, nor assign, nor an integer code leaves
// value_type empty there and gets none of the conversions that depend on it.
bool is_floating_arithmetic(data_flow::TaskletCode code) {
    switch (code) {
    case data_flow::fp_neg:
    case data_flow::fp_add:
    case data_flow::fp_sub:
    case data_flow::fp_mul:
    case data_flow::fp_div:
    case data_flow::fp_rem:
    case data_flow::fp_fma: return true;
    default: return false;
    }
}

// The braces give each group its own scope, so two tasklets can use the same connector names
// without clashing. Each call needs a matching close_group, which takes back the 4 columns of
// indent.
void open_group(PrettyPrinter& main) {
    main << "{" << std::endl;
    main.setIndent(main.indent() + 4);
}

void close_group(PrettyPrinter& main) {
    // The indent is reduced before the brace is written, so the brace lines up with its opening
    // one.
    main.setIndent(main.indent() - 4);
    main << "}" << std::endl;
}

} // namespace

DataFlowDispatcher::DataFlowDispatcher(LanguageExtension& language_extension,
                                       const Function& function,
                                       const data_flow::DataFlowGraph& data_flow_graph,
                                       const InstrumentationPlan& instrumentation_plan)
    : language_extension_(language_extension), function_(function),
      data_flow_graph_(data_flow_graph), instrumentation_plan_(instrumentation_plan) {}

void DataFlowDispatcher::dispatch(PrettyPrinter& main, PrettyPrinter& globals,
                                  CodeSnippetFactory& snippets) {
    // Topological order puts the writer of an access node before its readers, so the generated
    // statements can run from top to bottom.
    for (const data_flow::DataFlowNode* node : data_flow_graph_.topological_sort()) {
        if (const auto* tasklet = dynamic_cast<const data_flow::Tasklet*>(node)) {
            dispatch_tasklet(main, *tasklet);
        } else if (const auto* library_node = dynamic_cast<const data_flow::LibraryNode*>(node)) {
            dispatch_library_node(main, globals, snippets, *library_node);
        } else if (dynamic_cast<const data_flow::AccessNode*>(node) != nullptr) {
            // Computational memlets are written by the code node at their other end.
            for (const data_flow::Memlet& memlet : data_flow_graph_.out_edges(*node)) {
                switch (memlet.type()) {
                case data_flow::MemletType::Reference: dispatch_ref(main, memlet); break;
                case data_flow::MemletType::Dereference_Src:
                    dispatch_deref_src(main, memlet);
                    break;
                case data_flow::MemletType::Dereference_Dst:
                    dispatch_deref_dst(main, memlet);
                    break;
                case data_flow::MemletType::Computational: break;
                }
            }
        } else {
            throw InvalidVELKException("Codegen: Node type not supported");
        }
    }
}

// Writes one group in a fixed order: load the inputs into locals, declare the output local,
// compute, then store. Since the inputs are loaded before the first store, a tasklet may write to
// a container it also reads.
void DataFlowDispatcher::dispatch_tasklet(PrettyPrinter& main, const data_flow::Tasklet& tasklet) {
    const LanguageExtension& ext = language_extension_;
    const bool unsigned_operation = is_unsigned_operation(tasklet.code());
    // Connectors become locals of the statement group, written as they stand.
    tasklet.check_connector_names();
    tasklet.check_connectors_hide_no_container(function_);

    // A tasklet's operation reads every input and its result must land somewhere; without
    // these memlets there is no correct statement to write.
    const auto inputs = data_flow_graph_.in_edges_by_connector(tasklet);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] == nullptr) {
            throw InvalidVELKException("Codegen: Input connector " + tasklet.input(i) +
                                       " of tasklet has no memlet");
        }
    }
    auto out_edges = data_flow_graph_.out_edges(tasklet);
    if (out_edges.begin() == out_edges.end()) {
        throw InvalidVELKException("Codegen: Tasklet without output memlet");
    }
    // The first output memlet alone fixes the name and type of the output local. Further outputs
    // do not change how the value is computed; it is converted when stored to them.
    const data_flow::Memlet& first_output = *out_edges.begin();

    open_group(main);
    std::vector<types::PrimitiveType> input_types;
    for (const data_flow::Memlet* m : inputs) {
        // The reference cast throws std::bad_cast when an input comes from something other than an
        // access node.
        const auto& src = dynamic_cast<const data_flow::AccessNode&>(m->src());
        const types::Scalar type = connector_type(*m, function_, unsigned_operation);
        // The types are collected after the change to unsigned, so the common type computed
        // further down matches the locals and not the containers.
        input_types.push_back(type.primitive_type());
        main << ext.declaration(m->dst_conn(), type, false, false) << " = "
             << loaded_value(ext, *m, src) << ";" << std::endl;
    }

    const std::string& output = first_output.src_conn();
    check_connector_name(output);
    const types::Scalar output_type = connector_type(first_output, function_, unsigned_operation);
    main << ext.declaration(output, output_type, false, false) << ";" << std::endl;
    main << std::endl;

    // A floating-point operation rounds to the type it is computed in, Half and BFloat too
    // (C computes __fp16 in float and may keep __bf16's in float until a cast), whatever the
    // target: x + y of two Half values is a Half value even where a Double is stored.
    std::string value = ext.tasklet(tasklet);
    std::optional<types::PrimitiveType> value_type;
    // An assign computes nothing, so its value keeps the type of its input.
    if (tasklet.code() == data_flow::assign && !input_types.empty()) {
        value_type = input_types.front();
    } else if (is_floating_arithmetic(tasklet.code()) && !input_types.empty()) {
        types::PrimitiveType type = input_types.front();
        for (types::PrimitiveType input : input_types) type = types::common_type(type, input);
        if (type == types::PrimitiveType::Half || type == types::PrimitiveType::BFloat) {
            // With two Half inputs 2048 and 1 the sum in float is 2049. Half has steps of 2 in
            // that range, so the cast gives 2048; without it a Double target would receive 2049.
            value = "(" + ext.primitive_type(type) + ")(" + value + ")";
        }
        value_type = type;
    }
    // No cast is added for integers; the type is recorded for the conversion tests that follow.
    if (data_flow::is_integer_code(tasklet.code()) && !input_types.empty()) {
        types::PrimitiveType type = input_types.front();
        for (types::PrimitiveType input : input_types) type = types::common_type(type, input);
        value_type = type;
    }
    // Half and BFloat convert to each other only through float (which holds both exactly).
    if (value_type && types::converts_through_float(*value_type, output_type.primitive_type())) {
        value = "(float)(" + value + ")";
    }
    // The compiler converts wide integers and the long floating types to BFloat through float,
    // rounding twice: the runtime rounds them once.
    if (value_type && types::rounds_twice_into(*value_type, output_type.primitive_type())) {
        value = std::string(runtime::to_bf16) + "(" + value + ")";
    }
    main << output << " = " << value << ";" << std::endl;
    main << std::endl;

    for (const data_flow::Memlet* m : data_flow_graph_.out_edges_by_connector(tasklet)) {
        // An output connector without a memlet is skipped; the check further up has made sure that
        // at least one output memlet exists.
        if (m == nullptr) continue;
        const auto& dst = dynamic_cast<const data_flow::AccessNode&>(m->dst());
        main << loaded_value(ext, *m, dst) << " = " << m->src_conn() << ";" << std::endl;
    }
    close_group(main);
}

void DataFlowDispatcher::dispatch_library_node(PrettyPrinter& main, PrettyPrinter& globals,
                                               CodeSnippetFactory& snippets,
                                               const data_flow::LibraryNode& node) {
    // The key joins the node's code and its implementation type, so the same operation can have a
    // different dispatcher for each implementation.
    const std::string key =
        LibraryNodeDispatcherRegistry::key(node.code(), node.implementation_type());
    LibraryNodeDispatcherFactory factory =
        LibraryNodeDispatcherRegistry::instance().get_library_node_dispatcher(key);
    if (!factory) {
        throw std::runtime_error("No library node dispatcher found for library node code: " +
                                 node.code().value());
    }
    std::unique_ptr<LibraryNodeDispatcher> dispatcher =
        factory(language_extension_, function_, data_flow_graph_, node);

    // The result must reach end_node unchanged, as it tells the closing call what the opening one
    // did. Instrumentation sits between the two, so its begin and end text stays inside whatever
    // begin_node wrote.
    const bool applied = dispatcher->begin_node(main);
    // The optional is also the flag for the closing call: instrumentation ends exactly when it was
    // begun, and with the same info object.
    std::optional<InstrumentationInfo> info;
    if (instrumentation_plan_.should_instrument(node)) {
        info.emplace(dispatcher->instrumentation_info());
        instrumentation_plan_.begin_instrumentation(node, main, language_extension_, *info);
    }
    dispatcher->dispatch(main, globals, snippets);
    if (info) instrumentation_plan_.end_instrumentation(node, main, language_extension_, *info);
    dispatcher->end_node(main, applied);
}

// Stores an address in the destination container; no element is read. The three branches differ in
// how the address of the source is spelled.
void DataFlowDispatcher::dispatch_ref(PrettyPrinter& main, const data_flow::Memlet& memlet) {
    const LanguageExtension& ext = language_extension_;
    const auto& src = dynamic_cast<const data_flow::AccessNode&>(memlet.src());
    const auto& dst = dynamic_cast<const data_flow::AccessNode&>(memlet.dst());
    const types::IType& base = memlet.base_type();
    const std::string subset = ext.subset(base, memlet.subset());

    open_group(main);
    main << ext.access_node(dst) << " = ";
    // The text of a constant is used as the address itself, so no & is put in front.
    if (dynamic_cast<const data_flow::ConstantNode*>(&src) != nullptr) {
        main << ext.access_node(src) << subset;
    } else if (base.type_id() != TypeID::Pointer || memlet.subset().empty()) {
        main << "&" << ext.access_node(src) << subset;
    } else {
        // The cast comes before the index so that the step has the size of the memlet's pointee:
        // index 2 on a pointer to Int32 moves 8 bytes, whatever pointee the container was declared
        // with.
        main << "&"
             << "(" << ext.type_cast(ext.access_node(src), base) << ")" << subset;
    }
    main << ";" << std::endl;
    close_group(main);
}

// Reads through the source pointer into the destination, so the destination's type decides how the
// copy is made.
void DataFlowDispatcher::dispatch_deref_src(PrettyPrinter& main, const data_flow::Memlet& memlet) {
    const auto& src = dynamic_cast<const data_flow::AccessNode&>(memlet.src());
    const auto& dst = dynamic_cast<const data_flow::AccessNode&>(memlet.dst());
    write_dereference(main, memlet, function_.type(dst.data()), dst, src, true,
                      "Memlet: Dereference memlets cannot have reference or function destination "
                      "types");
}

void DataFlowDispatcher::dispatch_deref_dst(PrettyPrinter& main, const data_flow::Memlet& memlet) {
    const auto& src = dynamic_cast<const data_flow::AccessNode&>(memlet.src());
    const auto& dst = dynamic_cast<const data_flow::AccessNode&>(memlet.dst());
    const auto* constant = dynamic_cast<const data_flow::ConstantNode*>(&src);
    // A constant is not looked up as a container, so its type comes from the node.
    const types::IType& type = constant != nullptr ? constant->type() : function_.type(src.data());
    write_dereference(main, memlet, type, src, dst, false,
                      "Memlet: Dereference memlets cannot have source of type Function or "
                      "Reference");
}

// Serves both directions. The value is the plain side and the pointer is the side that is
// followed; reading selects which of them is assigned to. The type is that of the value side, and
// the refused text lets each caller name its own side in the error.
void DataFlowDispatcher::write_dereference(PrettyPrinter& main, const data_flow::Memlet& memlet,
                                           const types::IType& type,
                                           const data_flow::AccessNode& value,
                                           const data_flow::AccessNode& pointer, bool reading,
                                           const char* refused) {
    open_group(main);
    if (type.type_id() == TypeID::Reference || type.type_id() == TypeID::Function) {
        throw InvalidVELKException(refused);
    }
    const LanguageExtension& ext = language_extension_;
    const std::string value_text = ext.access_node(value);
    const std::string pointer_text = ext.access_node(pointer);
    if (copied_by_bytes(type, function_)) {
        const std::string to = reading ? "&" + value_text : "(" + pointer_text + ")";
        const std::string from = reading ? "(" + pointer_text + ")" : "&" + value_text;
        // The size is taken from the value side, where an array container gives its full size: 16
        // bytes for 4 Int32. The same sizeof on the pointer side would give the size of a pointer.
        main << "memcpy(" << to << ", " << from << ", sizeof " << value_text << ")";
    } else {
        // The pointer is cast to the memlet's base type before it is followed, so the width of the
        // load or store does not depend on how the container was declared.
        const std::string target =
            "*(" + ext.type_cast(pointer_text, memlet.base_type()) + ")";
        if (reading) {
            main << value_text << " = " << target;
        } else {
            main << target << " = " << value_text;
        }
    }
    main << ";" << std::endl;
    close_group(main);
}

} // namespace velk::codegen
