#include "python/py_structured_velk_builder.h"

#include <stdexcept>
#include <unordered_set>

#include "analysis/analysis_manager.h"
#include "ir/exceptions.h"
#include "ir/function_type.h"
#include "ir/name_rules.h"
#include "ir/structured_control_flow/visitor.h"
#include "passes/debug_info_propagation.h"
#include "symbolic/special_functions.h"
#include "types/scalar.h"

namespace velk::python {

namespace scf = structured_control_flow;

PyStructuredVELKBuilder::PyStructuredVELKBuilder(const std::string& name)
    : PyStructuredVELKBuilder(name, types::Scalar(types::PrimitiveType::Void)) {}

PyStructuredVELKBuilder::PyStructuredVELKBuilder(const std::string& name,
                                                 const types::IType& return_type)
    : builder_(name, FunctionType_CPU, return_type) {
    scope_stack_.push_back({builder_.subject().root(), nullptr, -1});
}

void PyStructuredVELKBuilder::refuse_if_moved() const {
    // The scope stack still names sequences of the function handed out; nothing may reach it.
    if (moved_) throw std::runtime_error("StructuredVELKBuilder: the function was already moved");
}

builder::StructuredVELKBuilder& PyStructuredVELKBuilder::builder() {
    refuse_if_moved();
    ++revision_;
    return builder_;
}

const builder::StructuredVELKBuilder& PyStructuredVELKBuilder::builder() const {
    refuse_if_moved();
    return builder_;
}

StructuredVELK& PyStructuredVELKBuilder::subject() {
    refuse_if_moved();
    return builder_.subject();
}

PyStructuredVELK PyStructuredVELKBuilder::move() {
    builder::StructuredVELKBuilder& owner = builder();
    {
        analysis::AnalysisManager analysis_manager(owner.subject());
        passes::DebugInfoPropagation propagation;
        propagation.run(owner, analysis_manager, false);
    }
    PyStructuredVELK function(owner.move());
    moved_ = true;
    scope_stack_.clear();
    blocks_.clear();
    nodes_.clear();
    return function;
}

namespace {

// Names come from the user here: the families the system names its own containers and
// structures with are refused too, or a transformation would take the user's for its own
// (the CUDA offloading reuses an existing "__tovan_cuda_" copy, the builder an existing
// vector structure).
void refuse_system_name(const std::string& what, const std::string& name) {
    if (is_reserved_for_generated_code(name)) {
        throw InvalidVELKException(what + " name " + name + " is reserved for generated code");
    }
}

} // namespace

void PyStructuredVELKBuilder::add_container(const std::string& name, const types::IType& type,
                                            bool is_argument) {
    builder::StructuredVELKBuilder& b = builder();
    builder::check_name(name);
    refuse_system_name("Container", name);
    b.add_container(name, type, is_argument, false);
}

bool PyStructuredVELKBuilder::exists(const std::string& name) const {
    return builder().subject().exists(name);
}

void PyStructuredVELKBuilder::set_return_type(const types::IType& type) {
    builder().set_return_type(type);
}

std::string PyStructuredVELKBuilder::get_sizeof(const types::IType& type) const {
    builder();
    return symbolic::size_of_type(type)->__str__();
}

void PyStructuredVELKBuilder::add_structure(const std::string& name,
                                            const std::vector<const types::IType*>& members) {
    builder::StructuredVELKBuilder& b = builder();
    builder::check_structure_name(name);
    refuse_system_name("Structure", name);
    if (b.subject().structures().contains(name)) return;
    types::StructureDefinition& definition = b.add_structure(name, false);
    for (const types::IType* member : members) definition.add_member(*member);
}

scf::Sequence& PyStructuredVELKBuilder::current_sequence() {
    builder();
    if (scope_stack_.empty()) throw std::runtime_error("Scope stack is empty!");
    return scope_stack_.back().body;
}

std::uintptr_t PyStructuredVELKBuilder::remember(scf::Block& block) {
    auto address = reinterpret_cast<std::uintptr_t>(&block);
    blocks_[address] = &block;
    return address;
}

std::uintptr_t PyStructuredVELKBuilder::remember(data_flow::DataFlowNode& node) {
    auto address = reinterpret_cast<std::uintptr_t>(&node);
    nodes_[address] = &node;
    return address;
}

scf::Block& PyStructuredVELKBuilder::block_at(std::uintptr_t block_ptr) {
    builder();
    auto it = blocks_.find(block_ptr);
    if (it == blocks_.end()) {
        throw std::invalid_argument("Not a block of this builder: " + std::to_string(block_ptr));
    }
    return *it->second;
}

data_flow::DataFlowNode* PyStructuredVELKBuilder::node_at(std::uintptr_t node_ptr,
                                                          const scf::Block& block) {
    if (node_ptr == 0) return nullptr;
    auto it = nodes_.find(node_ptr);
    if (it == nodes_.end() || &it->second->get_parent() != &block.dataflow()) {
        throw std::invalid_argument("Not a node of this block: " + std::to_string(node_ptr));
    }
    return it->second;
}

namespace {

// Every block of the function and every node of their graphs, by address and by id.
class ElementCollector : public visitor::ActualStructuredVELKVisitor {
public:
    using ActualStructuredVELKVisitor::visit;

    bool visit(scf::Block& block) override {
        blocks.insert(reinterpret_cast<std::uintptr_t>(&block));
        block_ids.emplace(block.element_id(), &block);
        for (data_flow::DataFlowNode& node : block.dataflow().nodes()) {
            nodes.insert(reinterpret_cast<std::uintptr_t>(&node));
            node_ids.emplace(node.element_id(), &node);
        }
        return false;
    }

    std::unordered_set<std::uintptr_t> blocks;
    std::unordered_set<std::uintptr_t> nodes;
    std::unordered_map<std::uint64_t, scf::Block*> block_ids;
    std::unordered_map<std::uint64_t, data_flow::DataFlowNode*> node_ids;
};

template <class Map>
void keep_only(Map& remembered, const std::unordered_set<std::uintptr_t>& present) {
    std::erase_if(remembered, [&](const auto& entry) {
        return !present.contains(reinterpret_cast<std::uintptr_t>(entry.second));
    });
}

template <class Map>
std::unordered_map<std::uintptr_t, std::uint64_t> ids_of(const Map& remembered) {
    std::unordered_map<std::uintptr_t, std::uint64_t> ids;
    for (const auto& [address, element] : remembered) ids.emplace(address, element->element_id());
    return ids;
}

template <class Map, class Found>
void find_again(Map& remembered, const std::unordered_map<std::uintptr_t, std::uint64_t>& ids,
                const Found& found) {
    remembered.clear();
    for (const auto& [address, id] : ids) {
        if (auto it = found.find(id); it != found.end()) remembered.emplace(address, it->second);
    }
}

} // namespace

void PyStructuredVELKBuilder::forget_removed_elements() {
    ElementCollector collector;
    collector.visit(subject().root());
    keep_only(blocks_, collector.blocks);
    keep_only(nodes_, collector.nodes);
}

PyStructuredVELKBuilder::Snapshot PyStructuredVELKBuilder::snapshot() {
    if (has_open_region()) {
        throw std::runtime_error("StructuredVELKBuilder: a region is open");
    }
    forget_removed_elements();  // the ids are read through the addresses
    return {FunctionSnapshot(subject()), ids_of(blocks_), ids_of(nodes_)};
}

void PyStructuredVELKBuilder::restore(const Snapshot& snapshot) {
    StructuredVELK& function = subject();
    snapshot.function.restore(function);
    scope_stack_.clear();
    scope_stack_.push_back({function.root(), nullptr, -1});
    ElementCollector collector;
    collector.visit(function.root());
    find_again(blocks_, snapshot.block_ids, collector.block_ids);
    find_again(nodes_, snapshot.node_ids, collector.node_ids);
}

} // namespace velk::python
