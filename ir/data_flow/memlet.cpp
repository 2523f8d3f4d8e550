/*
 * Implements the edges of a data-flow graph: what kind an edge is, what element type it touches,
 * and whether it is well formed. The kind is not stored; type() derives it from the two connector
 * names on each call, and validate() picks the matching rules from it. Validation runs from
 * general to specific: subset entries and base type first, then the nodes and connectors at both
 * ends, then the types behind them. The later steps cast nodes without a check and rely on the
 * earlier ones having thrown on a misfit.
 */
#include "ir/data_flow/memlet.h"

#include <string_view>
#include <typeinfo>

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/code_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/tasklet.h"
#include "ir/exceptions.h"
#include "ir/integer_expressions.h"
#include "ir/known_symbols.h"
#include "ir/type_rule.h"
#include "ir/function.h"
#include "types/pointer.h"
#include "types/reference.h"
#include "types/utils.h"

namespace velk::data_flow {

// Graph and end nodes are held as plain pointers and are not owned; the base type is cloned, so
// the caller's object may go away afterwards.
Memlet::Memlet(std::uint64_t element_id, const DebugInfo& debug_info, const graph::Edge& edge,
               DataFlowGraph& parent, DataFlowNode& src, const std::string& src_conn,
               DataFlowNode& dst, const std::string& dst_conn, const symbolic::Subset& subset,
               const types::IType& base_type)
    : Element(element_id, debug_info),
      edge_(edge),
      parent_(&parent),
      src_(&src),
      dst_(&dst),
      src_conn_(src_conn),
      dst_conn_(dst_conn),
      subset_(subset),
      base_type_(base_type.clone()) {}

namespace {

// Compares lengths first, which settles nearly every connector against a keyword without a
// call to compare the bytes.
bool named(const std::string& connector, std::string_view keyword) {
    return std::string_view(connector) == keyword;
}

} // namespace

// The destination is looked at first, which settles mixed names: "deref" at both ends gives
// Dereference_Src, and "deref" to "ref" gives Reference. Both are then refused by validate(),
// since those kinds require a "void" source. Connectors that match no keyword, even meaningless
// ones, come out as Computational and are sorted out by validate_computational().
MemletType Memlet::type() const {
    if (named(dst_conn_, "ref")) return MemletType::Reference;
    if (named(dst_conn_, "deref")) return MemletType::Dereference_Src;
    if (named(src_conn_, "deref")) return MemletType::Dereference_Dst;
    return MemletType::Computational;
}

std::string subset_text(const symbolic::Subset& subset) {
    std::string text;
    for (const symbolic::Expression& entry : subset) {
        // A null entry prints as "?" instead of being dereferenced, because result_type() can be
        // asked for a memlet that validate() has not yet seen.
        text += (text.empty() ? "" : ", ") + (entry.is_null() ? "?" : entry->__str__());
    }
    return "[" + text + "]";
}

const types::IType& Memlet::result_type(const Function& function) const {
    // Documents bring any subset with any base type; what inference says about a misfit is
    // of no use without knowing which memlet it was.
    try {
        return types::infer_type(function, *base_type_, subset_);
    } catch (const std::exception& error) {
        throw InvalidVELKException("Memlet " + std::to_string(element_id()) + ": subset " +
                                   subset_text(subset_) + " does not fit " +
                                   base_type_->print() + ": " + error.what());
    }
}

// The new subset is built aside and moved in at the end, so an exception during substitution
// leaves the old one whole. Connectors and base type stay as they are.
void Memlet::replace(symbolic::Expression old, symbolic::Expression new_) {
    symbolic::Subset subset;
    subset.reserve(subset_.size());
    for (const auto& entry : subset_) {
        subset.push_back(symbolic::subs(entry, old, new_));
    }
    subset_ = std::move(subset);
}

// Both connector names are carried over, so the copy is of the same kind. The constructor clones
// the base type again, and the two memlets share none.
std::unique_ptr<Memlet> Memlet::clone(std::uint64_t element_id, const graph::Edge& edge,
                                      DataFlowGraph& parent, DataFlowNode& src,
                                      DataFlowNode& dst) const {
    return std::make_unique<Memlet>(element_id, debug_info(), edge, parent, src, src_conn_, dst,
                                    dst_conn_, subset_, *base_type_);
}

namespace {

// The two exact classes that most memlets join are told apart by their type_info object, far
// cheaper than a dynamic_cast; any other class takes the cast.
bool is_access(const DataFlowNode& node) {
    const std::type_info& type = typeid(node);
    // Equal addresses prove the class, but unequal ones prove nothing: a class derived from
    // AccessNode has its own type_info, and one class may have several across shared libraries.
    // Such cases fall through to the cast.
    if (&type == &typeid(AccessNode)) return true;
    if (&type == &typeid(Tasklet)) return false;
    return dynamic_cast<const AccessNode*>(&node);
}
bool is_code(const DataFlowNode& node) {
    const std::type_info& type = typeid(node);
    if (&type == &typeid(Tasklet)) return true;
    if (&type == &typeid(AccessNode)) return false;
    return dynamic_cast<const CodeNode*>(&node);
}
const ConstantNode* as_constant(const DataFlowNode& node) {
    return dynamic_cast<const ConstantNode*>(&node);
}
const std::string& data_of(const DataFlowNode& node) {
    // The cast is unchecked: callers must have established is_access() for the node first.
    return static_cast<const AccessNode&>(node).data();
}

bool contains(const std::vector<std::string>& connectors, const std::string& name) {
    for (const auto& connector : connectors) {
        if (connector == name) return true;
    }
    return false;
}

// Digits only, or the null-pointer symbol: a name that stands for an address, not a container.
bool is_raw_address(const std::string& name) {
    // "4096" passes here, while "0x10" goes on to the null-pointer test. The search also finds
    // nothing in an empty name, hence the separate test for that.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        return true;
    }
    return symbolic::is_nullptr(symbolic::symbol(name));
}

// The type an access node's name stands for: a constant's own type, else its container's.
const types::IType& node_type(const DataFlowNode& node, const Function& function) {
    // Constants are settled first, so that only container names are looked up in the function.
    if (const ConstantNode* constant = as_constant(node)) {
        return constant->type();
    }
    return function.type(data_of(node));
}

[[noreturn]] void fail(const std::string& message) {
    throw InvalidVELKException("Memlet: " + message);
}

void check_dereference_base_type(const types::IType& base_type) {
    if (base_type.type_id() != types::TypeID::Pointer) {
        fail("Dereference memlets must have a typed pointer base type");
    }
    // Reached only for pointers, which the cast relies on. An opaque pointer gives no type for the
    // element behind it.
    if (!static_cast<const types::Pointer&>(base_type).has_pointee_type()) {
        fail("Dereference memlets must have a pointee type");
    }
}

} // namespace

void Memlet::validate(const Function& function) const {
    const std::string where = "memlet " + std::to_string(element_id());
    for (const auto& entry : subset_) {
        // Must come first, as the checks below work on the expression itself.
        if (entry.is_null()) {
            fail("Subset dimensions cannot be null");
        }
        check_known_symbols(function, entry, where);
        // C would read such a constant as unsigned and index elsewhere than the subset says.
        if (symbolic::Expression integer = symbolic::integer_beyond_64_bits(entry)) {
            fail("Integer constant " + integer->__str__() + " does not fit in 64 bits");
        }
    }
    check_operands(function);
    // The base type is spelled in the casts of generated code.
    check_type(function, *base_type_, where);
    switch (type()) {
        case MemletType::Computational:
            // Has to run before validate_element(), which takes the destination for the access
            // node whenever the source is not one.
            validate_computational();
            validate_element(function);
            // Called only for its exception when the subset does not fit the base type; the type
            // itself is not needed.
            result_type(function);
            return;
        case MemletType::Reference: validate_reference(function); return;
        case MemletType::Dereference_Src: validate_dereference_src(function); return;
        case MemletType::Dereference_Dst: validate_dereference_dst(function); return;
    }
    fail("Invalid memlet type");
}

void Memlet::check_operands(const Function& function) const {
    if (subset_.empty()) return;
    const std::string where = "memlet " + std::to_string(element_id());
    for (const auto& entry : subset_) check_integer_expression(function, entry, where);
}

void Memlet::validate_computational() const {
    // The "void" end is the access node, and the other connector must be one the code node
    // declares. A read runs from "void" to an input, a write from an output to "void".
    if (named(src_conn_, "void")) {
        if (!is_access(*src_) || !is_code(*dst_)) {
            fail("Computation memlets must connect a code node and an access node");
        }
        if (!contains(static_cast<const CodeNode&>(*dst_).inputs(), dst_conn_)) {
            fail("Computation memlets must have an input in the code node");
        }
    } else if (named(dst_conn_, "void")) {
        if (!is_access(*dst_) || !is_code(*src_)) {
            fail("Computation memlets must connect a code node and an access node");
        }
        if (!contains(static_cast<const CodeNode&>(*src_).outputs(), src_conn_)) {
            fail("Computation memlets must have an output in the code node");
        }
    } else {
        fail("Computation memlets must have void connector at source or destination");
    }
}

// With an empty subset nothing is indexed, so a scalar may be moved whole. Otherwise the access
// node's declared type decides, looking through one reference: subset [0] is refused on a scalar
// and on a reference to a scalar, whatever base type the memlet carries.
void Memlet::validate_element(const Function& function) const {
    if (subset_.empty()) return;
    const DataFlowNode& end = is_access(*src_) ? *src_ : *dst_;
    // No emitter can index a scalar: its value would be taken for an address.
    const types::IType& type = node_type(end, function);
    const types::IType& declared =
        type.type_id() == types::TypeID::Reference
            ? static_cast<const codegen::Reference&>(type).reference_type()
            : type;
    if (declared.type_id() == types::TypeID::Scalar) {
        fail("Index into the scalar " + data_of(end) + ": " + subset_text(subset_));
    }
}

void Memlet::validate_reference(const Function& function) const {
    if (!is_access(*dst_)) {
        fail("Reference memlets must have an access node destination");
    }
    // Comes before the type lookup below, which needs the name of a container.
    if (is_raw_address(data_of(*dst_))) {
        fail("Reference memlets must have a non-constant destination");
    }
    if (function.type(data_of(*dst_)).type_id() != types::TypeID::Pointer) {
        fail("Reference memlets must have a pointer destination");
    }
    if (src_conn_ != "void") {
        fail("Reference memlets must have a void source");
    }
    if (!is_access(*src_)) {
        fail("Reference memlets must have an access node source");
    }
    // A raw address has no elements to select from, so the check ends here without fitting the
    // subset to the base type.
    if (is_raw_address(data_of(*src_))) {
        if (!subset_.empty()) {
            fail("Reference memlets for raw addresses must not have a subset");
        }
        return;
    }
    result_type(function);
}

namespace {

void check_dereference_ends(const DataFlowNode& src, const DataFlowNode& dst,
                            const symbolic::Subset& subset) {
    if (!is_access(src)) {
        fail("Dereference memlets must have an access node source");
    }
    if (!is_access(dst)) {
        fail("Dereference memlets must have an access node destination");
    }
    // The size is tested first, so that subset[0] exists. [0] passes; [], [1] and [0, 0] do not.
    if (subset.size() != 1 || !symbolic::eq(subset[0], symbolic::zero())) {
        fail("Dereference memlets must have '0' as the only dimension");
    }
}

} // namespace

void Memlet::validate_dereference_src(const Function& function) const {
    if (src_conn_ != "void") {
        fail("Dereference memlets must have a void source");
    }
    check_dereference_ends(*src_, *dst_, subset_);
    bool pointer_source;
    if (const ConstantNode* constant = as_constant(*src_)) {
        auto id = constant->type().type_id();
        // A constant may also be a scalar, such as an address written as a number; a container has
        // to be declared a pointer.
        pointer_source = id == types::TypeID::Pointer || id == types::TypeID::Scalar;
    } else {
        pointer_source = function.type(data_of(*src_)).type_id() == types::TypeID::Pointer;
    }
    if (!pointer_source) {
        fail("Dereference memlets must have a pointer source");
    }
    check_dereference_base_type(*base_type_);
}

void Memlet::validate_dereference_dst(const Function& function) const {
    if (dst_conn_ != "void") {
        fail("Dereference memlets must have a void destination");
    }
    check_dereference_ends(*src_, *dst_, subset_);
    // Here the source is the value being stored, so other types than Function are accepted; the
    // address comes from the destination, which must therefore be a pointer container.
    if (node_type(*src_, function).type_id() == types::TypeID::Function) {
        fail("Dereference memlets cannot have source of type Function");
    }
    if (as_constant(*dst_) != nullptr) {
        fail("Dereference memlets must have a non-constant destination");
    }
    if (function.type(data_of(*dst_)).type_id() != types::TypeID::Pointer) {
        fail("Dereference memlets must have a pointer destination");
    }
    check_dereference_base_type(*base_type_);
}

} // namespace velk::data_flow
