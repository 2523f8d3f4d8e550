/*
 * Clears the references that set each qualifying pointer while looping over the containers, and
 * removes the containers in a second loop, since removing one inside the first would change the
 * map being iterated.
 */
#include "passes/dead_reference_elimination.h"

#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;

bool DeadReferenceElimination::run_pass(builder::StructuredVELKBuilder& builder,
                                        analysis::AnalysisManager& analysis_manager) {
    StructuredVELK& function = builder.subject();
    auto& users = analysis_manager.get<analysis::Users>();

    bool applied = false;
    std::vector<std::string> doomed;
    for (const auto& [name, type] : function.containers()) {
        if (!function.is_transient(name) || type->type_id() != types::TypeID::Pointer) continue;
        const types::StorageType& storage = type->storage_type();
        if (storage.allocation() == types::AllocationType_Managed ||
            storage.deallocation() == types::AllocationType_Managed) {
            continue;
        }
        // The counts date from before this run's clearings: a pointer whose only view disappears
        // with another pointer's reference still counts as viewed and stays for now.
        if (users.num_reads(name) != 0 || users.num_writes(name) != 0 ||
            users.num_views(name) != 0) {
            continue;
        }
        for (analysis::User* move : users.moves(name)) {
            // Both casts are to references, so a move that isn't an access node in a block throws
            // std::bad_cast.
            auto& node = dynamic_cast<df::AccessNode&>(*move->element());
            auto& block = dynamic_cast<scf::Block&>(*node.get_parent().get_parent());
            builder.clear_node(block, node);
            applied = true;
        }
        doomed.push_back(name);
    }
    for (const std::string& name : doomed) builder.remove_container(name);
    return applied;
}

}  // namespace passes
}  // namespace velk
