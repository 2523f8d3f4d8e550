#pragma once

// The emitter of a "HIGHWAY" map: a SIMD kernel ("__tovan_highway_kernel_<id>", under the
// reserved prefix so that no container hides it at its call) written with Highway in a snippet
// file of its own ("highway_kernel_<id>.cpp"), its call at the map's place and its declaration
// among the globals. The kernel runs a vector loop over the map's iterations, stepping by the lane count
// of the one element width its body works on, then the remaining iterations with the ordinary
// sequential body.
//
// The kernel and its per-target function have hidden visibility: two libraries with a kernel of
// the same name, loaded with global symbols, each call their own.

#include <set>
#include <string>
#include <vector>

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"
#include "types/primitive_type.h"

namespace velk {
namespace data_flow {
class Memlet;
class Tasklet;
}  // namespace data_flow
namespace math::cmath {
class CMathNode;
}
namespace structured_control_flow {
class Block;
class Sequence;
}  // namespace structured_control_flow
namespace types {
class Scalar;
}

namespace highway {

// The headers every kernel file includes after the function's own header, in this order. The
// compile driver precompiles them once for all kernel files of a folder.
inline constexpr const char* kernel_includes[] = {"<hwy/highway.h>",
                                                  "<hwy/contrib/math/math-inl.h>"};

class HighwayMapDispatcher : public codegen::NodeDispatcherOf<structured_control_flow::Map> {
public:
    HighwayMapDispatcher(codegen::LanguageExtension& language_extension, StructuredVELK& function,
                         analysis::AnalysisManager& analysis_manager, structured_control_flow::Map& map,
                         codegen::InstrumentationPlan& instrumentation_plan,
                         codegen::ArgCapturePlan& arg_capture_plan);

    // The name of the tag variable of a lane type ("__tovan_tag_f64"). InvalidVELKException
    // "Schedule type Highway applied on unsupported types" for a type without one.
    static std::string tovan_vec(const types::PrimitiveType& type);
    // The statement that computes the tasklet on vectors; empty for a code outside the known
    // range. Throws std::runtime_error "<code> not implemented for Highway backend" for the
    // operations Highway has no form of.
    static std::string tasklet(const data_flow::Tasklet& tasklet);
    // The statement that computes the C math node on vectors; empty when the function has no
    // form that gives the C function's results. A function Highway computes only on part of its
    // domain falls back to the C function, lane by lane, for any vector holding a lane outside
    // it (NaN included). Throws as tovan_vec for a node type without a tag.
    static std::string cmath_node(const math::cmath::CMathNode& node);

    void dispatch_node(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;
    // The map as a "CPU_PARALLEL" region, with the metric "flop" when its count can be printed.
    codegen::InstrumentationInfo instrumentation_info() const override;

    void dispatch_kernel_call(codegen::PrettyPrinter& stream, const std::string& name);
    void dispatch_kernel_declaration(codegen::PrettyPrinter& stream, const std::string& name);
    void dispatch_kernel_preamble(codegen::PrettyPrinter& stream, const std::string& name);

    // The kernel's body: tags, induction variable, vector loop and remainder loop.
    void dispatch_kernel_body(codegen::CodeSnippetFactory& snippets, codegen::PrettyPrinter& stream);
    void dispatch_highway(codegen::CodeSnippetFactory& snippets, codegen::PrettyPrinter& stream,
                          structured_control_flow::ControlFlowNode& node);
    void dispatch_highway(codegen::CodeSnippetFactory& snippets, codegen::PrettyPrinter& stream,
                          structured_control_flow::Sequence& sequence);
    void dispatch_highway(codegen::CodeSnippetFactory& snippets, codegen::PrettyPrinter& stream,
                          structured_control_flow::Block& block);
    // The line that makes the vector value one memlet brings to a code node.
    void dispatch_iedge(codegen::PrettyPrinter& stream, const data_flow::Memlet& memlet);
    // The declaration statement of one vector local.
    std::string declaration(const std::string& name, const types::Scalar& type) const;
    // The element a memlet reads or writes in a container passed to the kernel.
    std::string element(const std::string& container, const data_flow::Memlet& memlet) const;

private:
    std::string kernel_declarations() const;

    structured_control_flow::Map& map_;
    std::vector<std::string> arguments_;
    std::vector<std::string> arguments_declaration_;
    // The lane type whose lane count steps the vector loop: of the width the body works on.
    types::PrimitiveType lane_type_;
    std::set<std::string> argument_names_;
    std::set<std::string> locals_;
    symbolic::SymbolSet local_symbols_;
    symbolic::Symbol indvar_;
};

// Registers the emitter under "HIGHWAY" in the map-dispatcher registry (a name already
// registered keeps its factory). The factory emits a map that HighwayTransform::vector_refusal
// turns down as the sequential loop instead.
void register_highway_plugin();

}  // namespace highway
}  // namespace velk
