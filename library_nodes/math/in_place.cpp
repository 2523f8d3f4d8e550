#include "library_nodes/math/in_place.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/proven_bounds.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/exceptions.h"
#include "ir/function.h"
#include "ir/storage_aliases.h"

namespace velk::math {

namespace df = data_flow;

namespace {

const df::AccessNode* container_node(const df::DataFlowNode& node) {
    const auto* access = dynamic_cast<const df::AccessNode*>(&node);
    if (access == nullptr || dynamic_cast<const df::ConstantNode*>(access) != nullptr) {
        return nullptr;
    }
    return access;
}

struct Operand {
    const df::Memlet* memlet;
    const std::string* container;
    // The node's connector of the memlet.
    const std::string* connector;
};

// Where the bytes an operand accesses start, and how many bytes one element takes.
struct Placed {
    StorageAliases::Start start;
    symbolic::Expression bytes;
};

std::optional<Placed> placed(const StorageAliases& aliases, const Operand& operand) {
    // A subset addresses from an element of the container, not from where it starts.
    if (!operand.memlet->subset().empty()) return std::nullopt;
    const symbolic::Expression bytes = StorageAliases::element_bytes(operand.memlet->base_type());
    if (bytes.is_null()) return std::nullopt;
    std::optional<StorageAliases::Start> start = aliases.start_of(*operand.container);
    if (!start) return std::nullopt;
    return Placed{std::move(*start), bytes};
}

// Whether the bytes the two operands access are proven not to overlap: one ends where or
// before the other starts. Anything unknown overlaps.
bool apart(const StorageAliases& aliases, const ElementCount& elements, const Operand& input,
           const Operand& output) {
    const auto in = placed(aliases, input);
    const auto out = placed(aliases, output);
    if (!in || !out || in->start.base != out->start.base) return false;
    const Accessed read = elements(*input.connector);
    const Accessed written = elements(*output.connector);
    if (read.elements.is_null() || written.elements.is_null()) return false;
    // Where either touches nothing they do not overlap: the rest is proven where both do.
    std::vector<symbolic::Expression> extents = read.extents;
    extents.insert(extents.end(), written.extents.begin(), written.extents.end());
    const symbolic::Expression in_end =
        symbolic::add(in->start.bytes, symbolic::mul(read.elements, in->bytes));
    const symbolic::Expression out_end =
        symbolic::add(out->start.bytes, symbolic::mul(written.elements, out->bytes));
    return proven_non_negative_where(symbolic::sub(out->start.bytes, in_end), extents) ||
           proven_non_negative_where(symbolic::sub(in->start.bytes, out_end), extents);
}

// Whether an element-wise input and its output are the same elements: one start and one
// element size.
bool same_elements(const StorageAliases& aliases, const Operand& input, const Operand& output) {
    const auto in = placed(aliases, input);
    const auto out = placed(aliases, output);
    return in && out && in->start.base == out->start.base && symbolic::eq(in->bytes, out->bytes) &&
           symbolic::eq(symbolic::expand(symbolic::sub(in->start.bytes, out->start.bytes)),
                        symbolic::zero());
}

}  // namespace

bool proven_non_negative_where(const symbolic::Expression& e,
                               const std::vector<symbolic::Expression>& extents) {
    symbolic::AssumptionMap assumptions;
    for (const symbolic::Expression& extent : extents) {
        if (symcore::is_a<symcore::Integer>(*extent)) {
            if (symcore::down_cast<symcore::Integer>(*extent).as_integer_class() < 1) return true;
        } else if (symcore::is_a<symcore::Symbol>(*extent)) {
            const symbolic::Symbol symbol = symcore::rcp_static_cast<const symcore::Symbol>(extent);
            symbolic::Assumption& assumption =
                assumptions.try_emplace(symbol, symbol).first->second;
            assumption.add_lower_bound(symbolic::one());
            assumption.tight_lower_bound(symbolic::one());
            assumption.lower_bound_deprecated(symbolic::one());
        }
    }
    // max(1, k) as a leading dimension is k where k >= 1: folded first, it cancels. Offsets
    // that are products of one size (n*n) are proven factor by factor.
    return analysis::proven_non_negative(
        symbolic::expand(analysis::fold_extrema(symbolic::expand(e), assumptions)), assumptions);
}

void refuse_aliased_output(const Function& function, const df::LibraryNode& node,
                           const std::function<InPlace(const std::string& input)>& in_place,
                           const ElementCount& elements) {
    const df::DataFlowGraph& graph = node.get_parent();
    std::vector<std::pair<Operand, InPlace>> inputs;
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        const InPlace rule = in_place(memlet.dst_conn());
        if (rule == InPlace::Anywhere) continue;
        if (const df::AccessNode* access = container_node(memlet.src())) {
            inputs.push_back({{&memlet, &access->data(), &memlet.dst_conn()}, rule});
        }
    }
    if (inputs.empty()) return;
    // Two names share storage only through a view, which is a pointer; the walk over the whole
    // function is made on first need, once for all nodes where the caller reuses it.
    const auto is_pointer = [&](const std::string& name) {
        return function.exists(name) &&
               function.type(name).type_id() == types::TypeID::Pointer;
    };
    std::shared_ptr<const StorageAliases> aliases;
    const auto walked = [&]() -> const StorageAliases& {
        if (!aliases) aliases = StorageAliases::of(function);
        return *aliases;
    };
    for (const df::Memlet& memlet : graph.out_edges(node)) {
        const df::AccessNode* access = container_node(memlet.dst());
        if (access == nullptr) continue;
        const Operand output{&memlet, &access->data(), &memlet.src_conn()};
        for (const auto& [input, rule] : inputs) {
            const bool same_name = *input.container == *output.container;
            if (same_name && rule == InPlace::PerElement &&
                input.memlet->base_type() == output.memlet->base_type()) {
                continue;
            }
            const bool shared =
                same_name || ((is_pointer(*input.container) || is_pointer(*output.container)) &&
                              walked().alias(*input.container, *output.container));
            if (!shared) continue;
            if (rule == InPlace::PerElement && same_elements(walked(), input, output)) continue;
            if (apart(walked(), elements, input, output)) continue;
            throw InvalidVELKException("Library node " + std::to_string(node.element_id()) +
                                       " (" + node.code().value() +
                                       ") cannot work in place: its output " + *output.container +
                                       " aliases its input " + *input.container);
        }
    }
}

}  // namespace velk::math
