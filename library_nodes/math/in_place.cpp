#include "library_nodes/math/in_place.h"

#include <optional>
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

}  // namespace

void refuse_aliased_output(const Function& function, const df::LibraryNode& node,
                           const std::function<bool(const std::string& input)>& may_alias) {
    const df::DataFlowGraph& graph = node.get_parent();
    std::vector<std::string> inputs;
    for (const df::Memlet& memlet : graph.in_edges(node)) {
        if (may_alias(memlet.dst_conn())) continue;
        if (const df::AccessNode* access = container_node(memlet.src())) {
            inputs.push_back(access->data());
        }
    }
    if (inputs.empty()) return;
    // Two names share storage only through a view, which is a pointer; the walk over the whole
    // function is made once, on first need.
    const auto is_pointer = [&](const std::string& name) {
        return function.exists(name) &&
               function.type(name).type_id() == types::TypeID::Pointer;
    };
    std::optional<StorageAliases> aliases;
    for (const df::Memlet& memlet : graph.out_edges(node)) {
        const df::AccessNode* access = container_node(memlet.dst());
        if (access == nullptr) continue;
        for (const std::string& input : inputs) {
            bool shared = input == access->data();
            if (!shared && (is_pointer(input) || is_pointer(access->data()))) {
                if (!aliases) aliases.emplace(function);
                shared = aliases->alias(input, access->data());
            }
            if (shared) {
                throw InvalidVELKException("Library node " + std::to_string(node.element_id()) +
                                           " (" + node.code().value() +
                                           ") cannot work in place: its output " +
                                           access->data() + " aliases its input " + input);
            }
        }
    }
}

}  // namespace velk::math
