#pragma once

// Removes copies through a scalar that nothing else uses: the copy's source feeds the scalar's
// readers directly (forward), or the scalar's producer writes the copy's target (backward).
// A source read later than the copy must still hold the copied value, so the forward case
// refuses a block that writes the source or an index of it elsewhere (tasklet_fusion_test:
// "SourceWrittenInTheBlockIsKept"), and a scalar whose address is taken stays.

#include <string>
#include <unordered_map>

#include "ir/structured_control_flow/visitor.h"
#include "passes/visitor_pass.h"

namespace velk {
class Element;
namespace analysis {
class Users;
}

namespace passes {

class TaskletFusion : public visitor::NonStoppingStructuredVELKVisitor {
public:
    TaskletFusion(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager);

    bool accept(structured_control_flow::Block& block) override;

    // Whether container is read and written only by element: no other element reads or writes
    // it, and nothing views it (a view reads its value or its address).
    bool container_allowed_accesses(const std::string& container, const Element* element);

private:
    analysis::Users& users_;
    // Per container: the one element that reads or writes it (null when several do, or when
    // something views it), worked out once from the users.
    std::unordered_map<std::string, const Element*> sole_user_;
};

template <>
inline std::string VisitorPass<TaskletFusion>::name() const {
    return "TaskletFusion";
}

}  // namespace passes
}  // namespace velk
