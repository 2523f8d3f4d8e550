/*
 * Prints the C++ text of a kernel that runs one map as a Highway vector loop followed by a scalar
 * loop for the iterations left over. The kernel body declares the lane tags and the loop counter,
 * then walks the map's root through the dispatch_highway overloads down to blocks, where a tasklet
 * or cmath node becomes its loads, one operation and a store. The scalar loop prints the same root
 * through the ordinary sequence dispatcher. Both loops share the counter, so the vector loop comes
 * first and leaves it at the first iteration not yet done. A node or access the walk cannot
 * vectorize ends in an InvalidVELKException.
 */
#include <ostream>
#include <string>
#include <typeinfo>

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "codegen/dispatchers/sequence_dispatcher.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_velk.h"
#include "library_nodes/math/cmath/cmath_node.h"
#include "targets/highway/highway_map_dispatcher.h"
#include "targets/highway/highway_transform.h"
#include "types/scalar.h"

namespace velk::highway {

namespace scf = structured_control_flow;
using codegen::PrettyPrinter;
using transformations::HighwayTransform;
using types::PrimitiveType;

namespace {

// Stands for the lane count while the loop's condition and update are rewritten and printed.
constexpr const char* lane_count_placeholder = "__tovan_lane_count";

// The search resumes behind the inserted text, so a replacement that itself contains from is not
// expanded again. from must not be empty: an empty string is found at every position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

void open_group(PrettyPrinter& stream) {
    stream << "{" << std::endl;
    stream.setIndent(stream.indent() + 4);
}

void close_group(PrettyPrinter& stream) {
    stream.setIndent(stream.indent() - 4);
    stream << "}" << std::endl;
}

}  // namespace

void HighwayMapDispatcher::dispatch_kernel_body(codegen::CodeSnippetFactory& snippets,
                                                PrettyPrinter& stream) {
    for (const char* tag : {"uint8_t> __tovan_tag_u8", "uint16_t> __tovan_tag_u16",
                            "uint32_t> __tovan_tag_u32", "uint64_t> __tovan_tag_u64",
                            "int8_t> __tovan_tag_s8", "int16_t> __tovan_tag_s16",
                            "int32_t> __tovan_tag_s32", "int64_t> __tovan_tag_s64",
                            "float> __tovan_tag_f32", "double> __tovan_tag_f64"}) {
        stream << "const hn::ScalableTag<" << tag << ";" << std::endl;
    }
    stream << std::endl;

    const std::string& indvar = indvar_->get_name();
    const types::IType& indvar_type = function_.type(indvar);
    // Declared outside both groups below, because the scalar loop carries on from the value the
    // vector loop leaves.
    stream << language_extension_.declaration(indvar, indvar_type, false, false) << " = "
           << language_extension_.expression(map_.init()) << ";" << std::endl;

    // The lane count as a signed value of the variable's type: an unsigned count would turn a
    // negative bound into a huge one and run vector iterations past the arrays.
    const std::string lane_count = "static_cast<" +
                                   language_extension_.primitive_type(indvar_type.primitive_type()) +
                                   ">(hn::Lanes(" + tovan_vec(lane_type_) + "))";
    // The cast above is C++ text, not a symbolic expression, so a named symbol stands in for it
    // until printing; replace_all then puts the cast wherever the printer placed the symbol.
    const symbolic::Symbol lanes = symbolic::symbol(lane_count_placeholder);
    const symbolic::Expression i = indvar_;
    // With i + lanes in place of i, a vector iteration runs only while a full step stays within
    // the bound. For i < 10 and 4 lanes the test i + 4 < 10 passes at 0 and 4 and fails at 8, so
    // the scalar loop does 8 and 9. For i < 8 it already fails at 4, and the scalar loop does 4 to
    // 7.
    const symbolic::Condition vector_condition =
        symbolic::subs(map_.condition(), i, symbolic::add(i, lanes));
    const symbolic::Expression vector_update = symbolic::add(i, lanes);

    open_group(stream);
    for (const std::string& name : locals_) {
        // Declaring the counter again would hide the shared one, and the scalar loop would not see
        // how far the vector loop came.
        if (name == indvar) continue;
        stream << declaration(name, dynamic_cast<const types::Scalar&>(function_.type(name)))
               << std::endl;
    }
    stream << "for(;"
           << replace_all(language_extension_.expression(vector_condition), lane_count_placeholder,
                          lane_count)
           << ";" << indvar << " = "
           << replace_all(language_extension_.expression(vector_update), lane_count_placeholder,
                          lane_count)
           << ")" << std::endl;
    open_group(stream);
    dispatch_highway(snippets, stream, map_.root());
    close_group(stream);
    close_group(stream);

    open_group(stream);
    for (const std::string& name : locals_) {
        if (name == indvar) continue;
        stream << language_extension_.declaration(name, function_.type(name), false, false) << ";"
               << std::endl;
    }
    // The map's own condition and update without an initialization, so the loop picks up at the
    // counter's current value. With 3 iterations and 4 lanes the vector loop runs zero times and
    // this one does all 3.
    stream << "for(;" << language_extension_.expression(map_.condition()) << ";" << indvar << " = "
           << language_extension_.expression(map_.update()) << ")" << std::endl;
    open_group(stream);
    codegen::SequenceDispatcher body(language_extension_, function_, analysis_manager_, map_.root(),
                                     instrumentation_plan_, arg_capture_plan_);
    body.dispatch(stream, stream, snippets);
    close_group(stream);
    close_group(stream);
}

// Passes the node to the overload for its run-time class. The sequence overload calls back here
// for its children, so nested sequences are printed flat and in order.
void HighwayMapDispatcher::dispatch_highway(codegen::CodeSnippetFactory& snippets,
                                            PrettyPrinter& stream, scf::ControlFlowNode& node) {
    if (auto* block = dynamic_cast<scf::Block*>(&node)) {
        dispatch_highway(snippets, stream, *block);
    } else if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        dispatch_highway(snippets, stream, *sequence);
    } else {
        throw InvalidVELKException(
            std::string("Schedule type Highway applied on unsupported control flow node: ") +
            HighwayTransform::type_name(node));
    }
}

void HighwayMapDispatcher::dispatch_highway(codegen::CodeSnippetFactory& snippets,
                                            PrettyPrinter& stream, scf::Sequence& sequence) {
    for (std::size_t index = 0; index < sequence.size(); ++index) {
        auto [child, transition] = sequence.at(index);
        // An assignment on a transition gives a symbol one value per iteration, while a vector
        // iteration covers several at once, so just empty transitions pass.
        if (!transition.empty()) {
            throw InvalidVELKException(
                "Highway schedule does not support transitions with assignments");
        }
        dispatch_highway(snippets, stream, child);
    }
}

void HighwayMapDispatcher::dispatch_highway(codegen::CodeSnippetFactory&, PrettyPrinter& stream,
                                            scf::Block& block) {
    const std::set<std::string>& locals =
        analysis_manager_.get<analysis::ArgumentsAnalysis>().locals(analysis_manager_, map_);
    data_flow::DataFlowGraph& graph = block.dataflow();
    // In topological order a local is assigned before the nodes that read it.
    for (data_flow::DataFlowNode* node : graph.topological_sort()) {
        if (dynamic_cast<data_flow::AccessNode*>(node) != nullptr) continue;

        // Connectors are printed as variables, so each node gets its own braces and may repeat a
        // name used by another.
        open_group(stream);
        for (const data_flow::Memlet& memlet : graph.in_edges(*node)) dispatch_iedge(stream, memlet);

        auto out_edges = graph.out_edges(*node);
        if (out_edges.begin() == out_edges.end()) {
            throw InvalidVELKException("Schedule type Highway applied on unsupported data flow node");
        }
        const data_flow::Memlet& output = *out_edges.begin();
        const auto& destination = dynamic_cast<const data_flow::AccessNode&>(output.dst());
        // The tag follows the type written, not the type read, so for a conversion from int32 to
        // float it names the target type that ConvertTo needs.
        const std::string tag = tovan_vec(output.base_type().primitive_type());
        stream << "auto " << output.src_conn() << " = hn::Undefined(" << tag << ");" << std::endl;
        stream << std::endl;

        std::string statement;
        if (auto* code = dynamic_cast<data_flow::Tasklet*>(node)) {
            if (code->is_fptosi(function_) || code->is_sitofp(function_) ||
                code->is_uitofp(function_) || code->is_fptoui(function_)) {
                statement = code->output() + " = hn::ConvertTo(" + tag + ", " + code->input(0) + ");";
            } else {
                statement = tasklet(*code);
                if (statement.empty()) {
                    throw InvalidVELKException(
                        "Schedule type Highway applied on unsupported tasklet node");
                }
            }
        } else if (auto* cmath = dynamic_cast<math::cmath::CMathNode*>(node)) {
            statement = cmath_node(*cmath);
            if (statement.empty()) {
                throw InvalidVELKException("Schedule type Highway applied on unsupported CMath node");
            }
        } else {
            throw InvalidVELKException("Schedule type Highway applied on unsupported data flow node");
        }
        stream << statement << std::endl;
        stream << std::endl;

        // A local of the map lives in a vector variable declared ahead of the loop and is assigned
        // there. Other containers are written from the address of the current element onward, one
        // lane after another, which fits just a subset contiguous in the counter. StoreU is used
        // because that address need not be vector aligned.
        if (locals.contains(destination.data())) {
            stream << destination.data() << " = " << output.src_conn() << ";" << std::endl;
        } else {
            stream << "hn::StoreU(" << output.src_conn() << ", " << tag << ", &"
                   << element(destination.data(), output) << ");" << std::endl;
        }
        close_group(stream);
    }
}

// The order of the cases matters: a constant is also an access node, but its data is printed as a
// value, and a local is already a vector in this loop. Both are settled before the code that
// treats the source as memory.
void HighwayMapDispatcher::dispatch_iedge(PrettyPrinter& stream, const data_flow::Memlet& memlet) {
    const auto& source = dynamic_cast<const data_flow::AccessNode&>(memlet.src());
    const types::IType& base_type = memlet.base_type();
    const std::string& connector = memlet.dst_conn();
    const bool scalar = base_type.type_id() == types::TypeID::Scalar;
    const std::string tag = tovan_vec(base_type.primitive_type());
    const std::string& container = source.data();

    if (dynamic_cast<const data_flow::ConstantNode*>(&source) != nullptr) {
        if (!scalar) {
            throw InvalidVELKException("Schedule type Highway applied on unsupported constant type");
        }
        stream << "const auto " << connector << " = hn::Set(" << tag << ", " << container
               << language_extension_.subset(base_type, memlet.subset()) << ");" << std::endl;
        return;
    }
    if (locals_.contains(container)) {
        stream << "const auto " << connector << " = " << container << ";" << std::endl;
        return;
    }
    if (scalar) {
        stream << "const auto " << connector << " = hn::Set(" << tag << ", " << container << ");"
               << std::endl;
        return;
    }
    const std::string element = this->element(container, memlet);
    // Locals are vectors here and cannot serve as a subscript, so an index through one is
    // classified as unsupported and throws below.
    const int kind = HighwayTransform::classify_memlet_access_type(memlet.subset(), indvar_,
                                                                   local_symbols_);
    // With 4 lanes and the counter at 8, a contiguous a[i] loads a[8] to a[11] from the address of
    // a[8], while a broadcast b[0] is read once and copied to the 4 lanes.
    switch (kind) {
    case transformations::BROADCAST:
        stream << "const auto " << connector << " = hn::Set(" << tag << ", " << element << ");"
               << std::endl;
        return;
    case transformations::CONTIGUOUS:
        stream << "const auto " << connector << " = hn::LoadU(" << tag << ", &" << element << ");"
               << std::endl;
        return;
    default:
        throw InvalidVELKException(
            "Schedule type Highway found unsupported memlet access pattern: " +
            std::to_string(kind));
    }
}

std::string HighwayMapDispatcher::element(const std::string& container,
                                          const data_flow::Memlet& memlet) const {
    const types::IType& base_type = memlet.base_type();
    // Only a pointer is viewed through the memlet's type; an array is indexed as it stands.
    const std::string base =
        base_type.type_id() == types::TypeID::Pointer
            ? "(" + language_extension_.type_cast(container, base_type) + ")"
            : container;
    return base + language_extension_.subset(base_type, memlet.subset());
}

std::string HighwayMapDispatcher::declaration(const std::string& name,
                                              const types::Scalar& type) const {
    // Highway keeps comparison results in masks, a type apart from its vectors, so a Bool local
    // starts as a mask. auto needs an initializer to take the type from; Undefined supplies just
    // that and leaves the lanes unset, so the body has to assign such a local before reading it.
    if (type.primitive_type() == PrimitiveType::Bool) {
        return "auto " + name + " = hn::MaskFalse(" + tovan_vec(PrimitiveType::Int8) + ");";
    }
    return "auto " + name + " = hn::Undefined(" + tovan_vec(type.primitive_type()) + ");";
}

}  // namespace velk::highway
