#include "library_nodes/math/in_place.h"

#include <memory>
#include <utility>
#include <vector>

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

bool proven_at_most(const symbolic::Expression& a, const symbolic::Expression& b) {
    return symbolic::is_true(
        symbolic::Ge(symbolic::expand(symbolic::sub(b, a)), symbolic::zero()));
}

struct Operand {
    const df::Memlet* memlet;
    const std::string* container;
};

// Whether a node reading `elements` elements of input and writing as many of output, element
// i just before element i, reads nothing it has written: both are the same elements, or they
// do not overlap. Decided from where the two pointers start; anything unknown overlaps.
bool same_or_apart(const StorageAliases& aliases, const Operand& input, const Operand& output,
                   const symbolic::Expression& elements) {
    const symbolic::Expression in_bytes =
        StorageAliases::element_bytes(input.memlet->base_type());
    const symbolic::Expression out_bytes =
        StorageAliases::element_bytes(output.memlet->base_type());
    if (in_bytes.is_null() || out_bytes.is_null()) return false;
    const auto in_start = aliases.start_of(*input.container);
    const auto out_start = aliases.start_of(*output.container);
    if (!in_start || !out_start || in_start->base != out_start->base) return false;
    if (symbolic::eq(in_bytes, out_bytes) &&
        symbolic::eq(symbolic::expand(symbolic::sub(in_start->bytes, out_start->bytes)),
                     symbolic::zero())) {
        return true;
    }
    const symbolic::Expression in_end =
        symbolic::add(in_start->bytes, symbolic::mul(elements, in_bytes));
    const symbolic::Expression out_end =
        symbolic::add(out_start->bytes, symbolic::mul(elements, out_bytes));
    return proven_at_most(in_end, out_start->bytes) || proven_at_most(out_end, in_start->bytes);
}

}  // namespace

void refuse_aliased_output(const Function& function, const df::LibraryNode& node,
                           const std::function<InPlace(const std::string& input)>& in_place,
                           const symbolic::Expression& elements) {
    const df::DataFlowGraph& graph = node.get_parent();
    std::vector<std::pair<Operand, InPlace>> inputs;
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        const InPlace rule = in_place(memlet.dst_conn());
        if (rule == InPlace::Anywhere) continue;
        if (const df::AccessNode* access = container_node(memlet.src())) {
            inputs.push_back({{&memlet, &access->data()}, rule});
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
        const Operand output{&memlet, &access->data()};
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
            if (rule == InPlace::PerElement && same_or_apart(walked(), input, output, elements)) {
                continue;
            }
            throw InvalidVELKException("Library node " + std::to_string(node.element_id()) +
                                       " (" + node.code().value() +
                                       ") cannot work in place: its output " + *output.container +
                                       " aliases its input " + *input.container);
        }
    }
}

}  // namespace velk::math
