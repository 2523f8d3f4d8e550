#pragma once

#include <string>
#include <vector>

#include "ir/data_flow/code_node.h"
#include "ir/string_enum.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}
} // namespace velk

namespace velk::data_flow {

// The kind of library operation a node performs ("Malloc", "GEMM", ...).
using LibraryNodeCode = StringEnum;
// How a library node is to be implemented; the empty text means no particular way.
using ImplementationType = StringEnum;

inline constexpr StringEnumConstant ImplementationType_NONE = StringEnumConstant::of<"">();
inline constexpr StringEnumConstant ImplementationType_BLAS = StringEnumConstant::of<"BLAS">();
inline constexpr StringEnumConstant ImplementationType_CUBLASWithTransfers =
    StringEnumConstant::of<"CUBLASWithTransfers">();
inline constexpr StringEnumConstant ImplementationType_CUBLASWithoutTransfers =
    StringEnumConstant::of<"CUBLASWithoutTransfers">();

// The base of every library-node kind: a code node identified by its code, with a
// side-effect flag that passes consult before removing, reordering or parallelising around it.
class LibraryNode : public CodeNode {
public:
    const LibraryNodeCode& code() const { return code_; }
    const ImplementationType& implementation_type() const { return implementation_type_; }
    ImplementationType& implementation_type() { return implementation_type_; }
    bool side_effect() const { return side_effect_; }

    // The code's text; kinds may append their parameters.
    virtual std::string toStr() const;
    // The free symbols of the expressions the node holds; by default those of
    // integer_parameters().
    virtual symbolic::SymbolSet symbols() const;
    // The expressions generated code computes as integers (sizes, counts, strides, shapes):
    // validation holds them to the rule of ir/integer_expressions.h. None by default.
    virtual std::vector<symbolic::Expression> integer_parameters() const;
    // Holds integer_parameters() to that rule, as validate() does; the builder asks it of a
    // node it has just added.
    void check_operands(const Function& function) const;
    // Floating-point operations of one execution; the empty handle when the kind gives none.
    virtual symbolic::Expression flop() const;

    // Lowers the node in place, through the builder, into control flow, data flow and
    // simpler nodes, taking the node itself out; true when the function changed. Kinds
    // without a lowering of their own (memory, calls, ...) keep this default and stay.
    virtual bool expand(builder::StructuredVELKBuilder& builder,
                        analysis::AnalysisManager& analysis_manager);

protected:
    LibraryNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                DataFlowGraph& parent, const LibraryNodeCode& code,
                const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                bool side_effect, const ImplementationType& implementation_type);

private:
    LibraryNodeCode code_;
    bool side_effect_;
    ImplementationType implementation_type_;
};

} // namespace velk::data_flow
