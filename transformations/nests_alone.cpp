#include "transformations/nests_alone.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_velk.h"
#include "symbolic/symbolic.h"
#include "transformations/loop_hazards.h"
#include "types/primitive_type.h"
#include "types/type.h"

namespace velk::transformations {

namespace scf = structured_control_flow;

namespace {

bool assignable(const types::IType& type) {
    return type.type_id() == types::TypeID::Scalar && types::is_integer_kind(type.primitive_type());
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
    const scf::Sequence& root = function.root();
    std::unordered_map<const scf::ControlFlowNode*, std::size_t> position;
    for (std::size_t i = 0; i < root.size(); ++i) position.emplace(&root.at(i).first, i);
    std::size_t next = 0;
    for (const scf::ControlFlowNode* nest : nests) {
        const auto found = position.find(nest);
        if (found == position.end() || found->second < next) return;
        next = found->second + 1;
    }
    auto& users = analysis_manager.get<analysis::Users>();
    if (!users.views().empty() || !users.moves().empty()) return;
    // Nothing after a Return of the root is reached.
    std::size_t reached = 0;
    while (reached < root.size() && !dynamic_cast<const scf::Return*>(&root.at(reached).first)) {
        ++reached;
    }
    for (scf::ControlFlowNode* nest : nests) {
        const std::size_t index = position.at(nest);
        if (index >= reached || jumps_in(*nest).any_return()) continue;
        std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> inside;  // uses, writes
        for (const analysis::User* user : analysis::UsersView(users, *nest).uses()) {
            auto& [uses, writes] = inside[user->container()];
            ++uses;
            if (user->use() == analysis::Use::WRITE) ++writes;
        }
        Around around;
        bool alone = true;
        const auto mark = [&](const std::string& name, Assignments& where) {
            if (!assignable(function.type(name))) alone = false;
            where[symbolic::symbol(name)] = symbolic::symbol(name);
        };
        for (const auto& [name, counts] : inside) {
            if (!function.exists(name)) {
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
        for (const auto& [symbol, value] : root.at(index).second.assignments()) {
            around.named.insert(symbol->get_name());
            for (const symbolic::Symbol& read : symbolic::atoms(value)) around.named.insert(read->get_name());
        }
        around_.emplace(nest->element_id(), std::move(around));
    }
}

std::unique_ptr<StructuredVELK> NestsAlone::copy(const StructuredVELK& function,
                                                 const scf::ControlFlowNode& nest,
                                                 bool only_named) const {
    const Around& around = around_.at(nest.element_id());
    std::unique_ptr<StructuredVELK> copy =
        function.clone_part(static_cast<std::size_t>(function.root().index(nest)),
                            only_named ? &around.named : nullptr);
    builder::StructuredVELKBuilder builder(*copy);
    scf::Sequence& root = copy->root();
    if (!around.before.empty()) builder.add_block_before(root, root.at(0).first, around.before, {});
    if (!around.after.empty()) builder.add_block(root, around.after);
    return copy;
}

}  // namespace velk::transformations
