#include "transformations/nests_alone.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/memlet.h"
#include "ir/data_flow/tasklet.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "symbolic/symbolic.h"
#include "transformations/loop_hazards.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/primitive_type.h"
#include "types/type.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

bool integer_scalar(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar && types::is_integer_kind(type.primitive_type());
}

// The indices of a first element of a container of this type: none for a scalar, one per
// level of arrays and pointers down to a scalar. False for anything else (a structure, an
// opaque pointer), which no marker can name.
bool first_element(const types::IType& type, symbolic::Subset& subset) {
    const types::IType* level = &type;
    while (level->type_id() != types::TypeID::Scalar) {
        if (const auto* array = dynamic_cast<const types::Array*>(level)) {
            level = &array->element_type();
        } else if (const auto* pointer = dynamic_cast<const types::Pointer*>(level);
                   pointer && pointer->has_pointee_type()) {
            level = &pointer->pointee_type();
        } else {
            return false;
        }
        subset.push_back(symbolic::zero());
    }
    return true;
}

// x = x, or x(0) = x(0) for an array: a read and a write of the container and nothing else.
void add_marker(builder::StructuredVELKBuilder& builder, scf::Block& block, const std::string& name) {
    const types::IType& type = builder.subject().type(name);
    symbolic::Subset subset;
    first_element(type, subset);
    data_flow::AccessNode& source = builder.add_access(block, name);
    data_flow::Tasklet& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
    builder.add_computational_memlet(block, source, tasklet, "_in", subset, type);
    data_flow::AccessNode& target = builder.add_access(block, name);
    builder.add_computational_memlet(block, tasklet, "_out", target, subset, type);
}

// Where a nest stands: its place in program order, whether a loop encloses it, and whether a
// Return before it in an enclosing sequence leaves it unreached.
struct Place {
    const scf::Sequence* parent = nullptr;
    std::size_t order = 0;
    bool in_loop = false;
    bool reached = true;
};

class Placer {
public:
    explicit Placer(std::unordered_map<const scf::ControlFlowNode*, Place>& places) : places_(places) {}

    void walk(const scf::ControlFlowNode& node, const scf::Sequence* parent, bool in_loop, bool reached) {
        if (const auto found = places_.find(&node); found != places_.end()) {
            found->second = Place{parent, order_, in_loop, reached};
        }
        ++order_;
        if (const auto* sequence = dynamic_cast<const scf::Sequence*>(&node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                const scf::ControlFlowNode& child = sequence->at(i).first;
                walk(child, sequence, in_loop, reached);
                if (dynamic_cast<const scf::Return*>(&child)) reached = false;
            }
        } else if (const auto* if_else = dynamic_cast<const scf::IfElse*>(&node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) walk(if_else->at(i).first, nullptr, in_loop, reached);
        } else if (const auto* loop = dynamic_cast<const scf::StructuredLoop*>(&node)) {
            walk(loop->root(), nullptr, true, reached);
        } else if (const auto* while_loop = dynamic_cast<const scf::While*>(&node)) {
            walk(while_loop->root(), nullptr, true, reached);
        }
    }

private:
    std::unordered_map<const scf::ControlFlowNode*, Place>& places_;
    std::size_t order_ = 0;
};

// Containers whose elements another container may reach: every container viewed or moved,
// with the containers a view or move connects it to. A pointer set only from storage of its
// own (an allocation, a null pointer) aliases nothing.
std::unordered_set<std::string> aliased(analysis::Users& users) {
    std::unordered_map<std::string, std::string> leader;
    const auto find = [&](std::string name) {
        while (leader.contains(name) && leader.at(name) != name) name = leader.at(name);
        return name;
    };
    const auto join = [&](const std::string& a, const std::string& b) {
        leader.try_emplace(a, a);
        leader.try_emplace(b, b);
        leader[find(a)] = find(b);
    };
    std::unordered_set<std::string> tainted_groups_of;
    std::vector<std::string> tainted;
    for (analysis::User* user : users.views()) {
        tainted.push_back(user->container());
        auto* access = dynamic_cast<data_flow::AccessNode*>(user->element());
        if (!access) continue;
        for (const data_flow::Memlet& memlet : access->get_parent().out_edges(*access)) {
            if (const auto* target = dynamic_cast<const data_flow::AccessNode*>(&memlet.dst())) {
                join(user->container(), target->data());
            }
        }
    }
    for (analysis::User* user : users.moves()) {
        auto* access = dynamic_cast<data_flow::AccessNode*>(user->element());
        if (!access) {
            tainted.push_back(user->container());
            continue;
        }
        for (const data_flow::Memlet& memlet : access->get_parent().in_edges(*access)) {
            if (const auto* source = dynamic_cast<const data_flow::AccessNode*>(&memlet.src())) {
                tainted.push_back(user->container());
                join(user->container(), source->data());
            }
        }
    }
    for (const std::string& name : tainted) tainted_groups_of.insert(find(name));
    std::unordered_set<std::string> result(tainted.begin(), tainted.end());
    for (const auto& [name, unused] : leader) {
        if (tainted_groups_of.contains(find(name))) result.insert(name);
    }
    return result;
}

}  // namespace

NestsAlone::NestsAlone(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                       const std::vector<scf::ControlFlowNode*>& nests) {
    try {
        read(function, analysis_manager, nests);
    } catch (const std::exception&) {
        // A function the analyses cannot follow is tested whole, where the tests meet it.
        around_.clear();
    }
}

void NestsAlone::read(StructuredVELK& function, analysis::AnalysisManager& analysis_manager,
                      const std::vector<scf::ControlFlowNode*>& nests) {
    std::unordered_map<const scf::ControlFlowNode*, Place> places;
    for (const scf::ControlFlowNode* nest : nests) places.emplace(nest, Place{nullptr, 0, true, false});
    Placer(places).walk(function.root(), nullptr, false, true);
    std::size_t next = 0;
    for (const scf::ControlFlowNode* nest : nests) {
        const Place& place = places.at(nest);
        if (place.order < next) return;
        next = place.order + 1;
    }
    auto& users = analysis_manager.get<analysis::Users>();
    const std::unordered_set<std::string> aliases = aliased(users);
    for (scf::ControlFlowNode* nest : nests) {
        const Place& place = places.at(nest);
        if (!place.parent || place.in_loop || !place.reached || jumps_in(*nest).any_return()) continue;
        std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> inside;  // uses, writes
        for (const analysis::User* user : analysis::UsersView(users, *nest).uses()) {
            auto& [uses, writes] = inside[user->container()];
            ++uses;
            if (user->use() == analysis::Use::WRITE) ++writes;
        }
        Around around;
        bool alone = true;
        const auto mark = [&](const std::string& name, std::vector<std::string>& where) {
            symbolic::Subset subset;
            if (!first_element(function.type(name), subset)) alone = false;
            where.push_back(name);
        };
        for (const auto& [name, counts] : inside) {
            if (!function.exists(name) || aliases.contains(name)) {
                alone = false;
                break;
            }
            if (users.num_uses(name) == counts.first) continue;
            const bool read_later = function.type(name).type_id() == types::TypeID::Scalar &&
                                    counts.second > 0 &&
                                    written_value_read_after(*nest, name, analysis_manager);
            if (read_later) {
                mark(name, around.after);
            } else if (function.is_transient(name)) {
                mark(name, around.before);
            }
        }
        for (const std::string& name : function.arguments()) {
            if (!alone || function.type(name).type_id() != types::TypeID::Scalar) continue;
            const auto found = inside.find(name);
            const std::size_t written_inside = found == inside.end() ? 0 : found->second.second;
            if (users.writes(name).size() != written_inside) mark(name, around.before);
        }
        if (!alone) continue;
        for (const auto& [name, counts] : inside) around.named.insert(name);
        for (const std::string& name : around.before) around.named.insert(name);
        const scf::Sequence& parent = *place.parent;
        around.parent = &parent;
        const scf::Transition& transition = parent.at(static_cast<std::size_t>(parent.index(*nest))).second;
        for (const auto& [symbol, value] : transition.assignments()) {
            around.named.insert(symbol->get_name());
            for (const symbolic::Symbol& read : symbolic::atoms(value)) around.named.insert(read->get_name());
        }
        around_.emplace(nest->element_id(), std::move(around));
    }
}

std::unique_ptr<StructuredVELK> NestsAlone::copy(const StructuredVELK& function,
                                                 const scf::ControlFlowNode& nest, bool) const {
    const Around& around = around_.at(nest.element_id());
    const scf::Sequence& parent = *around.parent;
    std::unique_ptr<StructuredVELK> copy =
        function.clone_part(parent, static_cast<std::size_t>(parent.index(nest)), around.named);
    builder::StructuredVELKBuilder builder(*copy);
    scf::Sequence& root = copy->root();
    Assignments before, after;
    for (const std::string& name : around.before) {
        if (integer_scalar(copy->type(name))) {
            before[symbolic::symbol(name)] = symbolic::symbol(name);
        } else {
            add_marker(builder, builder.add_block_before(root, root.at(0).first, {}), name);
        }
    }
    if (!before.empty()) builder.add_block_before(root, root.at(0).first, before, {});
    for (const std::string& name : around.after) {
        if (integer_scalar(copy->type(name))) after[symbolic::symbol(name)] = symbolic::symbol(name);
    }
    if (!after.empty()) builder.add_block(root, after);
    for (const std::string& name : around.after) {
        if (!integer_scalar(copy->type(name))) add_marker(builder, builder.add_block(root), name);
    }
    return copy;
}

}  // namespace velk::transformations
