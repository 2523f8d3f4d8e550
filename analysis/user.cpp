/*
 * Holds the data of one use and works out its index subsets when first asked. The subsets are
 * copied from the memlets on the side of the access node that matches the use, then kept, so
 * memlets changed later are not reflected.
 */
#include "analysis/user.h"

#include "ir/data_flow/access_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/memlet.h"

namespace velk::analysis {

User::User(void* vertex, const std::string& container, Element* element, Use use)
    : vertex_(vertex), container_(container), element_(element), use_(use) {}

User::~User() = default;

const std::vector<symbolic::Subset>& User::subsets() const {
    // A flag rather than a test for an empty list, because a use may have no subsets and would
    // otherwise be computed again on each call.
    if (subsets_cached_) return subsets_;
    if (!container_.empty()) {
        if (auto* access = dynamic_cast<const data_flow::AccessNode*>(element_)) {
            const data_flow::DataFlowGraph& graph = access->get_parent();
            if (use_ == Use::READ || use_ == Use::VIEW) {
                for (const data_flow::Memlet& memlet : graph.out_edges(*access)) {
                    subsets_.push_back(memlet.subset());
                }
            } else if (use_ == Use::WRITE || use_ == Use::MOVE) {
                for (const data_flow::Memlet& memlet : graph.in_edges(*access)) {
                    subsets_.push_back(memlet.subset());
                }
            }
        } else {
            subsets_.emplace_back();
        }
    }
    subsets_cached_ = true;
    return subsets_;
}

ForUser::ForUser(void* vertex, const std::string& container, Element* element, Use use,
                 bool is_init, bool is_condition, bool is_update)
    : User(vertex, container, element, use),
      is_init_(is_init),
      is_condition_(is_condition),
      is_update_(is_update) {}

}  // namespace velk::analysis
