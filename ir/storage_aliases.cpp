#include "ir/storage_aliases.h"

#include <vector>

#include "ir/control_flow/state.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "ir/velk.h"

namespace velk {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

void collect_references(const df::DataFlowGraph& graph,
                        std::unordered_map<std::string, std::set<std::string>>& pointed_into) {
    for (const df::Memlet& memlet : graph.edges()) {
        if (memlet.type() != df::MemletType::Reference) continue;
        const auto* source = dynamic_cast<const df::AccessNode*>(&memlet.src());
        const auto* target = dynamic_cast<const df::AccessNode*>(&memlet.dst());
        // A constant source is an address literal, no container's storage.
        if (source == nullptr || target == nullptr ||
            dynamic_cast<const df::ConstantNode*>(source) != nullptr) {
            continue;
        }
        pointed_into[target->data()].insert(source->data());
    }
}

void collect_references(const scf::ControlFlowNode& node,
                        std::unordered_map<std::string, std::set<std::string>>& pointed_into) {
    if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
        collect_references(block->dataflow(), pointed_into);
    } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            collect_references(sequence->at(i).first, pointed_into);
        }
    } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            collect_references(if_else->at(i).first, pointed_into);
        }
    } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
        collect_references(loop->root(), pointed_into);
    } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
        collect_references(while_loop->root(), pointed_into);
    }
}

}  // namespace

StorageAliases::StorageAliases(const Function& function) {
    if (const auto* structured = dynamic_cast<const StructuredVELK*>(&function)) {
        collect_references(structured->root(), pointed_into_);
    } else if (const auto* velk = dynamic_cast<const VELK*>(&function)) {
        for (const control_flow::State& state : velk->states()) {
            collect_references(state.dataflow(), pointed_into_);
        }
    }
}

std::set<std::string> StorageAliases::storage_of(const std::string& container) const {
    std::set<std::string> reached{container};
    std::vector<std::string> pending{container};
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        const auto sources = pointed_into_.find(name);
        if (sources == pointed_into_.end()) continue;
        for (const std::string& source : sources->second) {
            if (reached.insert(source).second) pending.push_back(source);
        }
    }
    return reached;
}

bool StorageAliases::alias(const std::string& a, const std::string& b) const {
    if (a == b) return true;
    const std::set<std::string> of_a = storage_of(a);
    for (const std::string& name : storage_of(b)) {
        if (of_a.contains(name)) return true;
    }
    return false;
}

}  // namespace velk
