/*
 * Moves a map into a C++ source file of its own as a vector kernel written with the Highway
 * library, and leaves only a call to it in the main code. The constructor collects the names the
 * map takes from outside and those local to it. dispatch_node then writes the call, the
 * declaration and the kernel file, all from that one argument list. The registration at the end
 * chooses for each map between this dispatcher and the plain sequential loop.
 */
#include "targets/highway/highway_map_dispatcher.h"

#include <memory>
#include <ostream>
#include <string>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "codegen/dispatchers/loop_region_info.h"
#include "codegen/dispatchers/map_dispatcher_registry.h"
#include "codegen/dispatchers/sequential_map_dispatcher.h"
#include "codegen/language_extensions/printable_name.h"
#include "ir/helpers.h"
#include "ir/structured_velk.h"
#include "targets/highway/highway_transform.h"
#include "types/reference.h"

namespace velk::highway {

namespace scf = structured_control_flow;
using codegen::PrettyPrinter;

namespace {

// Kept to the library: a kernel of the same name in another library loaded with global symbols
// must not take this one's place.
constexpr const char* hidden = "__attribute__((visibility(\"hidden\"))) ";

}  // namespace

// Gathers the arguments once, so that the call, the declaration, the kernel and its wrapper cannot
// disagree about them.
HighwayMapDispatcher::HighwayMapDispatcher(codegen::LanguageExtension& language_extension,
                                           StructuredVELK& function,
                                           analysis::AnalysisManager& analysis_manager,
                                           scf::Map& map,
                                           codegen::InstrumentationPlan& instrumentation_plan,
                                           codegen::ArgCapturePlan& arg_capture_plan)
    : NodeDispatcherOf(language_extension, function, analysis_manager, map, instrumentation_plan,
                       arg_capture_plan),
      map_(map),
      lane_type_(transformations::HighwayTransform::lane_type(map, function)),
      indvar_(map.indvar()) {
    auto& arguments_analysis = analysis_manager.get<analysis::ArgumentsAnalysis>();
    // arguments_ and arguments_declaration_ are filled in step and must keep the same order,
    // because arguments are matched by position in the call. argument_names_ holds the same names
    // as a set for lookup.
    for (const auto& [name, argument] : arguments_analysis.arguments(analysis_manager, map)) {
        codegen::check_printable_name(name);
        arguments_.push_back(name);
        argument_names_.insert(name);
        // Wrapping the type in a Reference binds the kernel's parameter to the caller's variable
        // instead of a copy, so a scalar the map writes keeps its value after the call.
        const codegen::Reference reference(function.type(name));
        arguments_declaration_.push_back(
            language_extension.declaration(name, reference, false, false));
    }
    for (const std::string& name : arguments_analysis.locals(analysis_manager, map)) {
        locals_.insert(name);
        // The loop variable counts as a local but is kept out of local_symbols_. So is a local
        // whose primitive type number is 0 or above 11, since only 1 to 11 pass the next test.
        if (name == indvar_->get_name()) continue;
        const auto primitive = static_cast<std::uint32_t>(function.type(name).primitive_type());
        if (primitive >= 1 && primitive <= 11) local_symbols_.insert(symbolic::symbol(name));
    }
}

std::string HighwayMapDispatcher::kernel_declarations() const {
    return helpers::join(arguments_declaration_, ", ");
}

// Passes the plain names in the order in which kernel_declarations lists the parameters.
void HighwayMapDispatcher::dispatch_kernel_call(PrettyPrinter& stream, const std::string& name) {
    stream << name << "(" << helpers::join(arguments_, ", ") << ");" << std::endl;
}

// C has no extern "C", so the prefix is left out there. C++ needs it, or the mangled name would
// not match the unmangled one that the kernel file defines.
void HighwayMapDispatcher::dispatch_kernel_declaration(PrettyPrinter& stream,
                                                       const std::string& name) {
    stream << (language_extension_.language() == "C" ? "void " : "extern \"C\" void ") << name
           << "(" << kernel_declarations() << ");" << std::endl;
}

// HWY_ATTR lets the function use the instruction set of the Highway target it is compiled for.
// Without it the compiler may refuse the vector operations or fail to inline them.
void HighwayMapDispatcher::dispatch_kernel_preamble(PrettyPrinter& stream,
                                                    const std::string& name) {
    stream << "HWY_ATTR " << hidden << "void " << name << "(" << kernel_declarations() << ")"
           << std::endl;
}

void HighwayMapDispatcher::dispatch_node(PrettyPrinter& main, PrettyPrinter& globals,
                                         codegen::CodeSnippetFactory& snippets) {
    // The element id keeps the names of different maps apart: id 12 gives the file
    // highway_kernel_12 and the function __tovan_highway_kernel_12.
    const std::string file = "highway_kernel_" + std::to_string(map_.element_id());
    const std::string name = "__tovan_" + file;
    dispatch_kernel_call(main, name);
    dispatch_kernel_declaration(globals, name);

    // The kernel file is C++ even when the main code is C, because Highway is a C++ library; the
    // unmangled wrapper below joins the two.
    PrettyPrinter& stream = snippets.require(file, "cpp", true).stream();
    stream << snippets.header_include() << std::endl;
    for (const char* header : kernel_includes) stream << "#include " << header << std::endl;
    stream << std::endl;
    // The kernel sits in the target's namespace, which allows the wrapper outside it to have the
    // same name. The alias hn gives the body short access to Highway's operations.
    stream << "namespace HWY_NAMESPACE {" << std::endl;
    stream << "namespace hn = hwy::HWY_NAMESPACE;" << std::endl;
    stream << std::endl;
    dispatch_kernel_preamble(stream, name);
    stream << "{" << std::endl;
    stream.setIndent(stream.indent() + 4);
    dispatch_kernel_body(snippets, stream);
    stream.setIndent(stream.indent() - 4);
    stream << "}" << std::endl;
    stream << std::endl;
    stream << "}" << std::endl;
    stream << std::endl;
    stream << std::endl;
    // This is the function the main code calls. HWY_STATIC_DISPATCH puts the target namespace in
    // front of the name, so the call reaches the kernel above and not the wrapper itself. The
    // target is fixed at compile time, with no check of the processor at run time.
    stream << "extern \"C\" " << hidden << "void " << name << "(" << kernel_declarations() << ")"
           << std::endl;
    stream << "{" << std::endl;
    stream.setIndent(stream.indent() + 4);
    stream << "HWY_STATIC_DISPATCH(" << name << ")(" << helpers::join(arguments_, ", ") << ");"
           << std::endl;
    stream.setIndent(stream.indent() - 4);
    stream << "}" << std::endl;
}

codegen::InstrumentationInfo HighwayMapDispatcher::instrumentation_info() const {
    return codegen::loop_region_info(node(), codegen::ElementType_Map,
                                     codegen::TargetType_CPU_PARALLEL, analysis_manager_,
                                     language_extension_, /*with_flop=*/true);
}

void register_highway_plugin() {
    // The choice is made when a dispatcher is requested, so a map that already carries this
    // schedule type is examined again at that moment. The temporary HighwayTransform is only asked
    // for its reason and not applied; an empty reason means that the vector loop is allowed.
    codegen::MapDispatcherRegistry::instance().register_map_dispatcher(
        transformations::HighwayTransform::schedule_type_value(),
        [](codegen::LanguageExtension& language_extension, StructuredVELK& function,
           analysis::AnalysisManager& analysis_manager, scf::Map& map,
           codegen::InstrumentationPlan& instrumentation_plan,
           codegen::ArgCapturePlan& arg_capture_plan) -> std::unique_ptr<codegen::NodeDispatcher> {
            // A map the vector loop would get wrong keeps its meaning as the ordinary loop.
            if (!transformations::HighwayTransform(map)
                     .vector_refusal(function, analysis_manager)
                     .empty()) {
                return std::make_unique<codegen::SequentialMapDispatcher>(
                    language_extension, function, analysis_manager, map, instrumentation_plan,
                    arg_capture_plan);
            }
            return std::make_unique<HighwayMapDispatcher>(language_extension, function,
                                                          analysis_manager, map,
                                                          instrumentation_plan, arg_capture_plan);
        });
}

}  // namespace velk::highway
