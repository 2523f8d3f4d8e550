/*
 * Writes the C++ text of one function into separate printers for includes, structure types,
 * globals and body, and spells its head. The head and the argument unpacking share one rule: an
 * argument for which crosses_as_bits holds appears in the head under bits_parameter(name) and is
 * rebuilt under its own name in the body. Externals are likewise split between two steps, since
 * the globals step declares them under the prefixed name and the schedule step skips them. Types
 * are spelled through the one language extension, which is built with the same prefix.
 */
#include "codegen/cpp_code_generator.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/topological_sort.hpp>

#include "codegen/bit_pattern_scalars.h"
#include "codegen/c_string_literal.h"
#include "codegen/dispatchers/node_dispatcher_registry.h"
#include "codegen/fixed_includes.h"
#include "codegen/language_extensions/printable_name.h"
#include "codegen/managed_storage.h"
#include "ir/literal_rule.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_velk.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/structure.h"

namespace velk::codegen {

using types::TypeID;

// The base class is constructed before language_extension_, so its constructor must not call
// language_extension(). The prefix goes to both, because the globals declared here and the names
// written by the extension have to match.
CPPCodeGenerator::CPPCodeGenerator(StructuredVELK& function,
                                   analysis::AnalysisManager& analysis_manager,
                                   InstrumentationPlan& instrumentation_plan,
                                   ArgCapturePlan& arg_capture_plan,
                                   std::shared_ptr<CodeSnippetFactory> snippet_factory,
                                   const std::string& externals_prefix)
    : CStyleBaseCodeGenerator(function, analysis_manager, instrumentation_plan, arg_capture_plan,
                              std::move(snippet_factory), externals_prefix),
      language_extension_(function, externals_prefix) {}

std::string CPPCodeGenerator::function_definition() {
    std::string parameters;
    // A bit pattern travels as an unsigned 16-bit integer, the width of Half and BFloat, so the
    // head does not depend on how a caller passes those types.
    const types::Scalar pattern(types::PrimitiveType::UInt16);
    for (const std::string& name : function_.arguments()) {
        if (!parameters.empty()) parameters += ", ";
        const types::IType& type = function_.type(name);
        parameters += crosses_as_bits(type)
                          ? language_extension_.declaration(bits_parameter(name), pattern)
                          : language_extension_.declaration(name, type, false, false);
    }
    if (parameters.empty()) parameters = "void";
    // The prefix and the name are pasted into the head without quoting, so both are checked first.
    check_printable_name(externals_prefix_);
    check_printable_name(function_.name());
    // The return type is spelled by declaring an empty name. A result that crosses as bits is
    // declared as UInt16 here, so whatever writes the return statement must return the pattern and
    // not the value.
    const types::IType& result = function_.return_type();
    return "extern \"C\" " +
           language_extension_.declaration("", crosses_as_bits(result) ? pattern : result, false,
                                           false) +
           externals_prefix_ + function_.name() + "(" + parameters + ")";
}

// Each rebuilt argument becomes a local with the argument's own name, so later code can use it
// like any other container. This text must come before the first use of such an argument.
void CPPCodeGenerator::unpack_arguments(std::ostream& out) {
    for (const std::string& name : function_.arguments()) {
        const types::IType& type = function_.type(name);
        if (!crosses_as_bits(type)) continue;
        out << language_extension_.declaration(name, type) << " = "
            << from_bits(bits_parameter(name), language_extension_.primitive_type(
                                                   type.primitive_type()))
            << ";" << std::endl;
    }
}

void CPPCodeGenerator::emit_capture_context_init(std::ostream& out) const {
    out << "static __tovan_capture_t* __capture_ctx;" << std::endl;
    // GCC and Clang run a constructor with priority 1000 before those with a higher number or
    // none. Lowering the number moves it earlier; values up to 100 are reserved for the
    // implementation.
    out << "static void __attribute__((constructor(1000))) __capture_ctx_init(void) {" << std::endl;
    out << "\t__capture_ctx = __tovan_capture_init(" << c_string_literal(function_.name()) << ", "
        << c_string_literal(function_.metadata("arg_capture_path")) << ");" << std::endl;
    out << "}" << std::endl;
    out << std::endl;
}

void CPPCodeGenerator::dispatch_includes() {
    // The entries must bring their own quotes or angle brackets, as nothing but the directive is
    // added.
    for (const char* header : fixed_includes) {
        includes_stream_ << "#include " << header << std::endl;
    }
}

// Works in three steps: forward declarations, a graph of which structure holds which, and
// definitions in sorted order. The position of a structure in names is also its vertex number, so
// names must not be reordered once the graph exists.
void CPPCodeGenerator::dispatch_structures() {
    std::vector<std::string> names;
    for (const auto& [name, definition] : function_.structures()) {
        check_printable_name(name);
        classes_stream_ << "struct " << name << ";" << std::endl;
        names.push_back(name);
    }

    // An edge to a structure from every structure it holds by value or in an array: the held
    // one must be complete first. A pointer needs only the forward declaration. A member of an
    // unknown structure gets a vertex without a name, which the search below finishes last:
    // looking that name up refuses the function with std::out_of_range.
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
    Graph graph(names.size());
    for (std::size_t holder = 0; holder < names.size(); ++holder) {
        const types::StructureDefinition& definition = function_.structure(names[holder]);
        for (std::size_t i = 0; i < definition.num_members(); ++i) {
            const types::IType* member =
                &definition.member_type(symcore::integer(static_cast<long long>(i)));
            // Nested arrays are peeled down to their element: an array of 3 arrays of 4 A needs A
            // complete just as a single A does.
            while (member->type_id() == TypeID::Array) {
                member = &static_cast<const types::Array*>(member)->element_type();
            }
            if (member->type_id() != TypeID::Structure) continue;
            const std::string& held = static_cast<const types::Structure*>(member)->name();
            // For an unknown name std::find gives names.size(), one past the last vertex, and
            // add_edge on a vecS graph grows it to include that vertex. Two members of the same
            // structure add the same edge twice, which does not disturb the sort.
            const auto position = static_cast<std::size_t>(
                std::find(names.begin(), names.end(), held) - names.begin());
            boost::add_edge(position, holder, graph);
        }
    }

    // Reverse finishing order of a depth-first search started at each structure in the order
    // they were added: every held structure comes before its holder, and unrelated structures
    // come out in the reverse of that order.
    std::vector<Graph::vertex_descriptor> finished;
    // Boost writes the vertices in reverse topological order. If B is vertex 0 and holds A, vertex
    // 1, the edge is 1 to 0, the search finishes 0 and then 1, and the reversal gives 1, 0: A is
    // defined before B.
    boost::topological_sort(graph, std::back_inserter(finished));
    std::reverse(finished.begin(), finished.end());

    for (Graph::vertex_descriptor vertex : finished) {
        const std::string& name = names.at(vertex);
        const types::StructureDefinition& definition = function_.structure(name);
        classes_stream_ << "struct " << (definition.is_packed() ? "__attribute__((packed)) " : "")
                        << name << std::endl;
        classes_stream_ << "{\n";
        for (std::size_t i = 0; i < definition.num_members(); ++i) {
            const types::IType& member =
                definition.member_type(symcore::integer(static_cast<long long>(i)));
            if (member.type_id() == TypeID::Structure) classes_stream_ << "struct ";
            // Members are named by position, as member_0, member_1 and so on, so reordering the
            // members of a definition changes what each generated name refers to.
            classes_stream_ << language_extension_.declaration("member_" + std::to_string(i),
                                                               member, false, true)
                            << ";" << std::endl;
        }
        classes_stream_ << "};" << std::endl;
    }
}

void CPPCodeGenerator::dispatch_globals() {
    // An external is the address of a global declared here with the pointee type.
    for (const std::string& name : function_.externals()) {
        const types::IType& type = function_.type(name);
        const std::string global = externals_prefix_ + name;
        // A function external is declared as the function itself, with C linkage, and has no
        // pointee to unwrap.
        if (type.type_id() == TypeID::Function) {
            globals_stream_ << "extern \"C\" "
                            << language_extension_.declaration(global, type, false, false) << ";"
                            << std::endl;
            continue;
        }
        // The container's type is the pointer while the global has the pointee type: a pointer to
        // Int32 is declared as an Int32 variable. An external that is neither function nor pointer
        // ends in std::bad_cast.
        const auto& pointer = dynamic_cast<const types::Pointer&>(type);
        const std::string declaration =
            language_extension_.declaration(global, pointer.pointee_type(), false, false);
        if (function_.linkage_type(name) == LinkageType_External) {
            globals_stream_ << "extern " << declaration << ";" << std::endl;
        } else {
            // With any other linkage the global is defined here and is private to this source.
            // Without an initializer it starts as zero, as objects of static storage do.
            globals_stream_ << "static " << declaration;
            check_initializers(pointer);
            if (!pointer.initializer().empty()) globals_stream_ << " = " << pointer.initializer();
            globals_stream_ << ";" << std::endl;
        }
    }
}

// Declarations come first, then the code of the whole control-flow tree, then the frees, so the
// tree can use any container without regard to where it was introduced.
void CPPCodeGenerator::dispatch_schedule() {
    for (const auto& [name, type] : function_.containers()) {
        if (function_.is_external(name)) continue;
        // Arguments are parameters of the head; only the function's own containers are declared.
        if (function_.is_transient(name)) {
            const std::string declaration =
                language_extension_.declaration(name, *type, false, true);
            // An empty text means the extension has nothing to declare for this type; skipping it
            // avoids a stray semicolon.
            if (!declaration.empty()) main_stream_ << declaration << ";" << std::endl;
        }
        // Called for arguments too, not just for transients. A transient is already declared at
        // this point, so the allocation text can name it.
        emit_managed_allocation(main_stream_, name, *type, language_extension_);
    }

    structured_control_flow::Sequence& root = function_.root();
    std::unique_ptr<NodeDispatcher> dispatcher =
        create_dispatcher(language_extension_, function_, analysis_manager_, root,
                          instrumentation_plan_, arg_capture_plan_);
    dispatcher->dispatch(main_stream_, globals_stream_, *snippet_factory_);

    // A top-level return has already freed everything before its statement.
    const bool ends_in_return =
        root.size() > 0 && dynamic_cast<const structured_control_flow::Return*>(
                               &root.at(root.size() - 1).first) != nullptr;
    // Looks at the last direct child of the root alone. A return nested in a branch does not
    // count, since control may pass it by and still reach the end, where the frees are needed. An
    // empty root also gets them.
    if (!ends_in_return) emit_managed_frees(main_stream_, function_, externals_prefix_);
}

} // namespace velk::codegen
