/*
 * Implements a graph node whose own state is just a C math function and a primitive type; its
 * connectors, its C name and its checks follow from these two. Construction neither checks the
 * type nor refuses functions that cannot be called. That is left to validate, which needs the
 * node's memlets in place because it compares their number and types with the node. With no
 * expressions to rewrite and no expansion, the node remains in the graph as a single call.
 */
#include "library_nodes/math/cmath/cmath_node.h"

#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::math::cmath {

namespace df = data_flow;
using types::PrimitiveType;

namespace {

// The scalar a memlet carries, or null when its subset reaches anything else.
const types::Scalar* carried_scalar(const df::Memlet& memlet, const Function& function) {
    // Casting the address gives null for a type that is not a Scalar, where casting the reference
    // would throw std::bad_cast; validate turns the null into its own message.
    return dynamic_cast<const types::Scalar*>(&memlet.result_type(function));
}

// These four return long or long long in C, whatever the argument type. ilogb is not among them,
// so validate holds its output to the node's own type.
bool has_integer_result(CMathFunction function) {
    return function == CMathFunction::lround || function == CMathFunction::llround ||
           function == CMathFunction::lrint || function == CMathFunction::llrint;
}

} // namespace

CMathNode::CMathNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                     df::DataFlowGraph& parent, CMathFunction function,
                     PrimitiveType primitive_type)
    : MathNode(element_id, debug_info, vertex, parent, LibraryNodeType_CMath, {"_out"}, {},
               df::ImplementationType_NONE),
      function_(function), primitive_type_(primitive_type) {
    // The base class received an empty input list, which is filled here from the argument count:
    // fma gets "_in1", "_in2" and "_in3", sin only "_in1". The names count from 1, while input(0)
    // is the first connector.
    for (std::size_t i = 1; i <= cmath_function_inputs(function); ++i) {
        inputs().push_back("_in" + std::to_string(i));
    }
}

std::string CMathNode::name() const { return cmath_function_name(function_, primitive_type_); }

// Both validate and the dispatcher call this, so a node that was never validated is still refused
// when its code is written.
void CMathNode::check_callable() const {
    if (function_ == CMathFunction::frexp || function_ == CMathFunction::modf) {
        throw InvalidVELKException("CMathNode: " + std::string(cmath_function_to_stem(function_)) +
                                   " stores a second result through a pointer argument, which "
                                   "a C math node cannot pass");
    }
}

void CMathNode::validate(const Function& function) const {
    CodeNode::validate(function);
    check_callable();
    const std::string stem = cmath_function_to_stem(function_);
    // Tested before the memlets: once the node's type is known to be floating-point, comparing an
    // operand's type with it is enough, and operands need no such test of their own.
    if (!types::is_floating_kind(primitive_type_)) {
        throw InvalidVELKException("CMathNode: Primitive type must be a floating point type");
    }
    const df::DataFlowGraph& graph = get_parent();
    if (inputs().size() != graph.in_degree(*this)) {
        throw InvalidVELKException(
            "CMathNode: Mismatch between number of inputs and in-degree of the node");
    }
    if (outputs().size() != graph.out_degree(*this)) {
        throw InvalidVELKException(
            "CMathNode: Mismatch between number of outputs and out-degree of the node");
    }
    const std::string node_type = types::primitive_type_to_string(primitive_type_);
    for (const df::Memlet& memlet : graph.in_edges(*this)) {
        const types::Scalar* scalar = carried_scalar(memlet, function);
        if (scalar == nullptr) throw InvalidVELKException("CMathNode: Input type must be scalar");
        if (scalar->primitive_type() != primitive_type_) {
            throw InvalidVELKException(
                "CMathNode: Input primitive type " +
                std::string(types::primitive_type_to_string(scalar->primitive_type())) +
                " does not match node primitive type " + node_type + " for function " + stem);
        }
    }
    for (const df::Memlet& memlet : graph.out_edges(*this)) {
        const types::Scalar* scalar = carried_scalar(memlet, function);
        if (scalar == nullptr) throw InvalidVELKException("CMathNode: Output type must be scalar");
        const std::string found = types::primitive_type_to_string(scalar->primitive_type());
        // An lround node of type Double may write to an integer of any width, but its input must
        // still be Double.
        if (has_integer_result(function_)) {
            if (!types::is_integer_kind(scalar->primitive_type())) {
                throw InvalidVELKException(
                    "CMathNode: Output primitive type must be an integer type for lrint, llrint, "
                    "lround, llround functions. Found: " +
                    found);
            }
        } else if (scalar->primitive_type() != primitive_type_) {
            throw InvalidVELKException("CMathNode: Output primitive type " + found +
                                       " does not match node primitive type " + node_type);
        }
    }
}

void CMathNode::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<df::DataFlowNode> CMathNode::clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   df::DataFlowGraph& parent) const {
    // The constructor derives the connectors again from the function, so handing over the two
    // fields and the debug info is enough.
    return std::make_unique<CMathNode>(element_id, debug_info(), vertex, parent, function_,
                                       primitive_type_);
}

symbolic::SymbolSet CMathNode::symbols() const { return {}; }

symbolic::Expression CMathNode::flop() const { return symbolic::one(); }

// False tells the caller that the function was left unchanged and the node is still in it, ready
// for the dispatcher.
bool CMathNode::expand(builder::StructuredVELKBuilder&, analysis::AnalysisManager&) {
    return false;
}

} // namespace velk::math::cmath
