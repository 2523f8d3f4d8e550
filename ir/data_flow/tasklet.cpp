/*
 * Builds, classifies, checks and copies the graph node of one scalar operation. The conversion
 * predicates read the primitive types that the surrounding memlets reach in the given function and
 * compare their kinds and widths. Nothing is cached, so an answer holds only until the code, the
 * edges or the types behind them change. Validation works from the node outwards, first its
 * operand count and connectors, then the memlets on both sides, and stops at the first error it
 * throws.
 */
#include "ir/data_flow/tasklet.h"

#include <string>
#include <utility>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/exceptions.h"
#include "types/primitive_type.h"

namespace velk::data_flow {

// The single output name is wrapped into a one-element list for the base class. The number of
// inputs is not compared with the code here; that waits for validate.
Tasklet::Tasklet(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                 DataFlowGraph& parent, TaskletCode code, const std::string& output,
                 const std::vector<std::string>& inputs)
    : CodeNode(element_id, debug_info, vertex, parent, {output}, inputs), code_(code) {}

namespace {

using types::PrimitiveType;

using types::is_floating_kind;
using types::is_integer_kind;
using types::is_signed_kind;
using types::is_unsigned_kind;
std::int64_t width(PrimitiveType t) { return types::bit_width(t); }

// Codes show up in messages as numbers, so int_add gives "Tasklet (Code: 22): ".
std::string prefix(TaskletCode code) {
    return "Tasklet (Code: " + std::to_string(static_cast<std::uint32_t>(code)) + "): ";
}

// The primitive types that an assign converts between: those its first in-memlet and first
// out-memlet reach.
std::pair<PrimitiveType, PrimitiveType> conversion(const Tasklet& tasklet,
                                                          const Function& function) {
    const DataFlowGraph& graph = tasklet.get_parent();
    auto in = graph.in_edges(tasklet);
    auto out = graph.out_edges(tasklet);
    // This has to come before the begin() calls below, since an empty range has no first memlet to
    // dereference.
    if (in.empty() || out.empty()) {
        throw InvalidVELKException(prefix(tasklet.code()) +
                                   "Conversion needs an input and an output edge.");
    }
    // Only the first memlet on each side counts. The types are read without a scalar check, which
    // is left to validate.
    PrimitiveType from = in.begin()->result_type(function).primitive_type();
    PrimitiveType to = out.begin()->result_type(function).primitive_type();
    return {from, to};
}

// A connector is a local of one scalar: a memlet that selects a whole array, structure or
// pointer (an empty subset over a pointer, say) has no value to give it.
const types::IType& check_scalar(const Memlet& memlet, const Function& function, bool input) {
    const types::IType& type = memlet.result_type(function);
    if (type.type_id() == types::TypeID::Scalar) return type;
    // The far end of the memlet is looked up only for the message: the source for an input, the
    // destination for an output. If it is no access node the cast gives null and the container
    // name is left out.
    const auto* access = dynamic_cast<const AccessNode*>(input ? &memlet.src() : &memlet.dst());
    throw InvalidVELKException(
        "Memlet " + std::to_string(memlet.element_id()) + ": tasklet connector " +
        (input ? memlet.dst_conn() : memlet.src_conn()) + " needs a scalar, but subset " +
        subset_text(memlet.subset()) + (access != nullptr ? " of " + access->data() : "") +
        " selects " + type.print());
}

} // namespace

bool Tasklet::is_trivial(const Function& function) const {
    // Tested before conversion, which throws on a missing edge, so other codes get their answer
    // without having any memlets.
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return in == out;
}

// The exact opposite of is_trivial for an assign. It also covers conversions that no narrower
// predicate claims, such as signed to unsigned at the same width.
bool Tasklet::is_cast(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return in != out;
}

bool Tasklet::is_zext(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    // The width test is strict: unsigned 8 to 32 bits passes, while 32 to 32 does not.
    return is_unsigned_kind(in) && is_unsigned_kind(out) && width(in) < width(out);
}

bool Tasklet::is_sext(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return !is_unsigned_kind(in) && !is_unsigned_kind(out) && width(in) < width(out);
}

bool Tasklet::is_trunc(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    // Both sides must agree in signedness, so signed 64 to signed 32 bits passes but signed 64 to
    // unsigned 32 does not.
    return is_integer_kind(in) && is_integer_kind(out) &&
           is_unsigned_kind(in) == is_unsigned_kind(out) && width(out) < width(in);
}

bool Tasklet::is_fptoui(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    // The kinds alone decide between floating point and integers; widths play no part here or in
    // the three predicates that follow.
    return is_floating_kind(in) && is_unsigned_kind(out);
}

bool Tasklet::is_fptosi(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return is_floating_kind(in) && is_signed_kind(out);
}

bool Tasklet::is_uitofp(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return is_unsigned_kind(in) && is_floating_kind(out);
}

bool Tasklet::is_sitofp(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return is_signed_kind(in) && is_floating_kind(out);
}

bool Tasklet::is_fpext(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    // Together with the mirrored test in is_fptrunc this leaves equal widths to neither predicate.
    return is_floating_kind(in) && is_floating_kind(out) && width(in) < width(out);
}

bool Tasklet::is_fptrunc(const Function& function) const {
    if (!is_assign()) return false;
    auto [in, out] = conversion(*this, function);
    return is_floating_kind(in) && is_floating_kind(out) && width(out) < width(in);
}

void Tasklet::validate(const Function& function) const {
    // Throws by itself when the code is past the last one, so an invalid code fails before any
    // connector is looked at.
    std::size_t expected = arity(code_);
    if (inputs().size() != expected) {
        throw InvalidVELKException(prefix(code_) + "Invalid number of inputs. Expected " +
                                   std::to_string(expected) + ", got " +
                                   std::to_string(inputs().size()));
    }
    check_connector_names();
    check_connectors_hide_no_container(function);
    const DataFlowGraph& graph = get_parent();
    for (const Memlet& memlet : graph.in_edges(*this)) {
        PrimitiveType type = check_scalar(memlet, function, true).primitive_type();
        // An assign is neither an integer nor a floating-point code, so it passes both kind tests
        // with any scalar input.
        if (is_integer_code(code_) && !is_integer_kind(type)) {
            throw InvalidVELKException(prefix(code_) +
                                       "Integer operation with non-integer input type");
        }
        if (is_floating_point_code(code_) && !is_floating_kind(type)) {
            throw InvalidVELKException(prefix(code_) +
                                       "Floating point operation with integer input type");
        }
    }
    // Outputs need only be scalars; their kind is not tested against the code.
    for (const Memlet& memlet : graph.out_edges(*this)) check_scalar(memlet, function, false);
    // The loops above see only memlets that exist, so a missing one shows up only in this count:
    // an fp_add with one in-edge has 1 against 2 inputs.
    if (graph.in_degree(*this) != inputs().size()) {
        throw InvalidVELKException(prefix(code_) +
                                   "Number of input edges does not match number of inputs.");
    }
    if (graph.out_degree(*this) != outputs().size()) {
        throw InvalidVELKException(prefix(code_) +
                                   "Number of output edges does not match number of outputs.");
    }
}

void Tasklet::replace(symbolic::Expression, symbolic::Expression) {}

std::unique_ptr<DataFlowNode> Tasklet::clone(std::uint64_t element_id, graph::Vertex vertex,
                                             DataFlowGraph& parent) const {
    // Id, vertex and parent come from the caller, the rest from this node. The constructor takes
    // one output name, so only the first is passed on, and at(0) throws std::out_of_range if there
    // is none. Memlets are not copied.
    return std::make_unique<Tasklet>(element_id, debug_info(), vertex, parent, code_,
                                     outputs().at(0), inputs());
}

} // namespace velk::data_flow
