#include "transformations/values_kept_inside.h"

#include <unordered_set>

#include "analysis/analysis_manager.h"
#include "analysis/data_dependency_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "ir/structured_velk.h"
#include "types/type.h"

namespace velk::transformations {

bool keeps_values_inside(StructuredVELK& function,
                         const structured_control_flow::ControlFlowNode& region,
                         const std::string& container,
                         analysis::AnalysisManager& analysis_manager) {
    if (!function.exists(container) || !function.is_transient(container)) return false;
    auto& users = analysis_manager.get<analysis::Users>();
    const analysis::UserList inside = analysis::UsersView(users, region).uses(container);
    if (inside.size() == users.num_uses(container)) return true;
    // Arrays have no exact reaching definitions; values through a view or a move are not
    // followed by them.
    if (function.type(container).type_id() != types::TypeID::Scalar) return false;
    if (!users.views(container).empty() || !users.moves(container).empty()) return false;
    const std::unordered_set<const analysis::User*> members(inside.begin(), inside.end());
    auto& dependencies = analysis_manager.get<analysis::DataDependencyAnalysis>();
    for (const auto& [definition, reached] : dependencies.definitions(container)) {
        // A branch that may not write stands for no value of its own.
        if (dependencies.is_undefined_user(*definition)) continue;
        const bool defined_inside = members.contains(definition);
        for (const analysis::User* use : reached) {
            if (members.contains(use) != defined_inside) return false;
        }
    }
    return true;
}

}  // namespace velk::transformations
