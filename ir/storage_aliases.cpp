/*
 * Walks a function's data-flow graphs, in structured or state-machine form, and records which
 * pointers are set to addresses in which containers and which get values the walk cannot follow.
 * Queries answer from those tables: storage_of closes over the recorded sources, alias intersects
 * two such sets, and start_of follows single settings back to a base pointer while adding up byte
 * offsets. The constructor fills the view tables; the assigned names and the outside storage wait
 * for the first query that needs them and go into mutable members, so even a const query can write
 * to the object.
 */
#include "ir/storage_aliases.h"

#include <vector>

#include "ir/control_flow/interstate_edge.h"
#include "ir/control_flow/state.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet.h"
#include "ir/function.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "ir/velk.h"
#include "types/pointer.h"

namespace velk {

namespace df = data_flow;
namespace scf = structured_control_flow;

namespace {

// The innermost Reuse open on this thread.
StorageAliases::Reuse*& innermost_reuse() {
    // Each thread has its own stack of Reuse objects, linked through outer_. Returning a reference
    // lets the constructor and destructor replace the top.
    thread_local StorageAliases::Reuse* innermost = nullptr;
    return innermost;
}

bool is_pointer(const Function& function, const std::string& name) {
    return function.exists(name) && function.type(name).type_id() == types::TypeID::Pointer;
}

// Kinds a pointer of unknown origin may share storage with: the same element kind, or either
// side without one (opaque) or of bytes, through which C reaches any object.
bool compatible(const types::IType& a, const types::IType& b) {
    // Two different kinds match when at least one is loose: Int8 against X86_FP80 is compatible,
    // and so is Int8 against UInt8.
    const auto loose = [](types::PrimitiveType kind) {
        return kind == types::PrimitiveType::Void || kind == types::PrimitiveType::Int8 ||
               kind == types::PrimitiveType::UInt8;
    };
    return a.primitive_type() == b.primitive_type() || loose(a.primitive_type()) ||
           loose(b.primitive_type());
}

}  // namespace

// The walks over the tree that fill the tables of a StorageAliases: the views, in the
// constructor, and the names the function assigns, on the first question about a start.
class StorageAliasesWalk {
public:
    // With views, fills its views; else the two sets of assigned names.
    StorageAliasesWalk(const Function& function, StorageAliases* views,
                       std::unordered_set<std::string>* assigned = nullptr,
                       std::unordered_set<std::string>* assigned_pointers = nullptr)
        : function_(function), views_(views), assigned_(assigned),
          assigned_pointers_(assigned_pointers) {}

    // In the state-machine form the assignments sit on edges rather than in states, so both lists
    // are visited. A function of neither form leaves the tables empty.
    void function() {
        if (const auto* structured = dynamic_cast<const StructuredVELK*>(&function_)) {
            tree(structured->root());
        } else if (const auto* velk = dynamic_cast<const VELK*>(&function_)) {
            for (const control_flow::State& state : velk->states()) graph(state.dataflow());
            for (const control_flow::InterstateEdge& edge : velk->edges()) {
                assigned(edge.assignments());
            }
        }
    }

private:
    void graph(const df::DataFlowGraph& graph) {
        for (const df::Memlet& memlet : graph.edges()) {
            if (views_ != nullptr) {
                if (memlet.type() == df::MemletType::Reference) {
                    reference(memlet);
                } else if (loads_pointer(memlet) || returns_pointer(memlet)) {
                    // The cast is sound because both predicates return true only after a
                    // dynamic_cast of this same destination to AccessNode succeeded.
                    const auto& target = static_cast<const df::AccessNode&>(memlet.dst());
                    views_->unknown_.insert(target.data());
                }
                continue;
            }
            const auto* target = dynamic_cast<const df::AccessNode*>(&memlet.dst());
            if (target == nullptr) continue;
            assigned_->insert(target->data());
            // The result of an allocation is not added here, so a pointer filled by Malloc can
            // still be its own start.
            if (loads_pointer(memlet)) assigned_pointers_->insert(target->data());
        }
    }

    // A load into a pointer, or a tasklet assigning one.
    bool loads_pointer(const df::Memlet& memlet) const {
        // For a tasklet, the empty subset tells assigning the pointer itself from storing an
        // element through it, which leaves the pointer's value alone.
        const auto* target = dynamic_cast<const df::AccessNode*>(&memlet.dst());
        return target != nullptr &&
               (memlet.type() == df::MemletType::Dereference_Src ||
                (dynamic_cast<const df::Tasklet*>(&memlet.src()) != nullptr &&
                 memlet.subset().empty())) &&
               is_pointer(function_, target->data());
    }

    // A call's result stored into a pointer: an allocation gives storage of its own, any other
    // callee may return an address it was given.
    bool returns_pointer(const df::Memlet& memlet) const {
        const auto* node = dynamic_cast<const df::LibraryNode*>(&memlet.src());
        const auto* target = dynamic_cast<const df::AccessNode*>(&memlet.dst());
        if (node == nullptr || target == nullptr || memlet.src_conn() != "_ret" ||
            !memlet.subset().empty() || !is_pointer(function_, target->data())) {
            return false;
        }
        const std::string& code = node->code().value();
        return code != "Malloc" && code != "Calloc" && code != "Alloca";
    }

    // An assigned pointer becomes unknown whatever the right-hand side is, since that expression
    // is not examined. The other mode records every assigned name, because symbols matter there as
    // parts of offsets.
    void assigned(const Assignments& assignments) {
        if (views_ != nullptr) {
            for (const auto& entry : assignments) {
                if (is_pointer(function_, entry.first->get_name())) {
                    views_->unknown_.insert(entry.first->get_name());
                }
            }
            return;
        }
        for (const auto& entry : assignments) assigned_->insert(entry.first->get_name());
    }

    void tree(const scf::ControlFlowNode& node) {
        if (const auto* block = dynamic_cast<const scf::Block*>(&node)) {
            graph(block->dataflow());
        } else if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                tree(sequence->at(i).first);
                // Each child of a sequence carries a transition with its own assignments. Visiting
                // order does not affect the result, as the tables only accumulate.
                assigned(sequence->at(i).second.assignments());
            }
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) tree(if_else->at(i).first);
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
            // The loop variable differs between iterations, so a view offset that uses it has no
            // fixed value and start_of must refuse it.
            if (views_ == nullptr) assigned_->insert(loop->indvar()->get_name());
            tree(loop->root());
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
            tree(while_loop->root());
        }
    }

    void reference(const df::Memlet& memlet) {
        const auto* target = dynamic_cast<const df::AccessNode*>(&memlet.dst());
        if (target == nullptr) return;
        // A setting starts with a null offset and is recorded even if nothing below fills it in;
        // start_of reads the null as an unknown start.
        StorageAliases::Setting setting;
        const auto* source = dynamic_cast<const df::AccessNode*>(&memlet.src());
        // A constant source is an address literal, no container's storage.
        if (source != nullptr && dynamic_cast<const df::ConstantNode*>(source) == nullptr) {
            // Recorded for every container source, whether or not an offset can be computed:
            // storage_of needs only the source.
            views_->pointed_into_[target->data()].insert(source->data());
            setting.source = source->data();
            const symbolic::Subset& subset = memlet.subset();
            if (subset.size() == 1 && is_pointer(function_, source->data())) {
                // &source[e]: e elements of the memlet's pointee past where source points.
                const symbolic::Expression bytes =
                    StorageAliases::element_bytes(memlet.base_type());
                // For &source[i + 1] with 4-byte elements this records (i + 1) * 4.
                if (!bytes.is_null()) setting.offset = symbolic::mul(subset[0], bytes);
            } else {
                // Reached for a source that is no pointer, and for a pointer with no index or
                // several.
                views_->address_taken_.insert(source->data());
                // Whatever is stored through its address sets it.
                if (subset.empty() && is_pointer(function_, source->data())) {
                    views_->unknown_.insert(source->data());
                }
            }
        }
        // One entry is kept per memlet, so a pointer set twice has two settings and no known
        // start, even if both name the same address.
        views_->settings_[target->data()].push_back(std::move(setting));
    }

    const Function& function_;
    StorageAliases* views_;
    std::unordered_set<std::string>* assigned_;
    std::unordered_set<std::string>* assigned_pointers_;
};

StorageAliases::StorageAliases(const Function& function) : function_(function) {
    StorageAliasesWalk(function, this).function();
}

// The previous top is saved in outer_ before the body replaces it. Closing out of nested order, or
// on another thread, would break the chain.
StorageAliases::Reuse::Reuse(const Function& function)
    : function_(function), outer_(innermost_reuse()) {
    innermost_reuse() = this;
}

StorageAliases::Reuse::~Reuse() { innermost_reuse() = outer_; }

std::shared_ptr<const StorageAliases> StorageAliases::of(const Function& function) {
    // Functions are compared by address, searching outwards, so a Reuse of one function still
    // serves while a Reuse of another is open inside it.
    for (Reuse* reuse = innermost_reuse(); reuse != nullptr; reuse = reuse->outer_) {
        if (&reuse->function_ != &function) continue;
        // Sharing ownership lets a caller keep the walk after the Reuse closes, but the walk
        // refers to the function, which must outlive it.
        if (!reuse->walk_) reuse->walk_ = std::make_shared<const StorageAliases>(function);
        return reuse->walk_;
    }
    return std::make_shared<const StorageAliases>(function);
}

symbolic::Expression StorageAliases::element_bytes(const types::IType& pointer_type) {
    if (pointer_type.type_id() != types::TypeID::Pointer) return {};
    const auto& pointer = static_cast<const types::Pointer&>(pointer_type);
    if (!pointer.has_pointee_type()) return {};
    const types::IType& element = pointer.pointee_type();
    if (element.type_id() != types::TypeID::Scalar) return {};
    const types::PrimitiveType kind = element.primitive_type();
    // Rounding 80 bits up would give 10 bytes, while common platforms pad such elements to 12 or
    // 16.
    if (kind == types::PrimitiveType::Void || kind == types::PrimitiveType::X86_FP80) return {};
    // Rounds up to whole bytes: 1 bit gives 8 / 8 = 1, and 64 bits give 71 / 8 = 8.
    return symbolic::integer((types::bit_width(kind) + 7) / 8);
}

const std::string& StorageAliases::unknown_storage() {
    static const std::string name;
    return name;
}

// With v a view of u and u a view of p, the result for v is v, u and p, while p alone yields just
// p. The reached set also marks visited names, so cycles of views terminate.
std::set<std::string> StorageAliases::storage_of(const std::string& container) const {
    std::set<std::string> reached{container};
    std::vector<std::string> pending{container};
    std::vector<std::string> unknown;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        // Checked for every name reached, not just the one asked about: a view into an unknown
        // pointer may address whatever that pointer may.
        if (unknown_.contains(name)) unknown.push_back(name);
        const auto sources = pointed_into_.find(name);
        if (sources == pointed_into_.end()) continue;
        for (const std::string& source : sources->second) {
            if (reached.insert(source).second) pending.push_back(source);
        }
    }
    if (unknown.empty()) return reached;
    // Built once and kept, so it reflects the containers the function had at that first query.
    if (!outside_storage_) {
        outside_storage_.emplace();
        for (const auto& [name, type] : function_.containers()) {
            const types::TypeID id = type->type_id();
            if (!function_.is_transient(name) &&
                (id == types::TypeID::Pointer || id == types::TypeID::Array)) {
                outside_storage_->push_back(name);
            }
        }
    }
    // Because every such result holds this shared name, two pointers of unknown origin alias even
    // when their kinds are incompatible.
    reached.insert(unknown_storage());
    for (const std::string& pointer : unknown) {
        for (const std::string& name : *outside_storage_) {
            if (compatible(function_.type(pointer), function_.type(name))) reached.insert(name);
        }
    }
    return reached;
}

bool StorageAliases::alias(const std::string& a, const std::string& b) const {
    if (a == b) return true;
    // Neither container has to reach the other: two views of one array x alias because both sets
    // hold x.
    const std::set<std::string> of_a = storage_of(a);
    for (const std::string& name : storage_of(b)) {
        if (of_a.contains(name)) return true;
    }
    return false;
}

std::optional<StorageAliases::Start> StorageAliases::start_of(const std::string& pointer) const {
    std::set<std::string> seen;
    return start_of(pointer, seen);
}

std::optional<StorageAliases::Start> StorageAliases::start_of(const std::string& pointer,
                                                              std::set<std::string>& seen) const {
    // A cycle of views points nowhere this walk can name.
    if (!is_pointer(function_, pointer) || !seen.insert(pointer).second) return std::nullopt;
    // Both sets are filled by the same walk, so testing one is enough. This runs before the checks
    // below, which read assigned_pointers_.
    if (!assigned_) {
        StorageAliasesWalk(function_, nullptr, &assigned_.emplace(), &assigned_pointers_.emplace())
            .function();
    }
    if (unknown_.contains(pointer) || assigned_pointers_->contains(pointer) ||
        address_taken_.contains(pointer)) {
        return std::nullopt;
    }
    const auto settings = settings_.find(pointer);
    if (settings == settings_.end()) return Start{pointer, symbolic::zero()};
    // An argument or external already has a value when the function is entered, so even a single
    // setting would not describe every read of it.
    if (settings->second.size() != 1 || !function_.is_transient(pointer)) return std::nullopt;
    const Setting& setting = settings->second.front();
    if (setting.offset.is_null()) return std::nullopt;
    // The offset is fixed when the view is set but would be compared later. If one of its symbols
    // could change in between, the same expression would stand for another distance.
    for (const symbolic::Symbol& symbol : symbolic::atoms(setting.offset)) {
        if (assigned_->contains(symbol->get_name()) ||
            address_taken_.contains(symbol->get_name())) {
            return std::nullopt;
        }
    }
    // If u is &p[1] with 4-byte elements and v is &u[2] with 8-byte elements, p starts at 0, u at
    // 4 and v at 4 + 16 = 20 bytes past p. An unknown start anywhere along the chain makes the
    // whole answer empty.
    std::optional<Start> start = start_of(setting.source, seen);
    if (start) start->bytes = symbolic::add(start->bytes, setting.offset);
    return start;
}

}  // namespace velk
