#pragma once

#include <string>

#include "analysis/user.h"
#include "passes/pass.h"

namespace velk {
namespace data_flow {
class AccessNode;
}
namespace structured_control_flow {
class Transition;
}
namespace analysis {
class Users;
}

namespace passes {

// Removes the second of two writes that stores at the same place what the first stored: the
// same operation on the same operands and literals, unchanged since. Never for a container whose
// address is taken, nor for elements a pointer may reach otherwise, such as one loaded from
// memory ("DifferentOperationOrOrderIsKept", "ContainerWithTakenAddressIsKept",
// "PointerOfUnknownOriginKeepsTheWrite").
class ConstantPropagation : public Pass {
public:
    std::string name() const override { return "ConstantPropagation"; }

    bool run_pass(builder::StructuredVELKBuilder& builder,
                  analysis::AnalysisManager& analysis_manager) override;
};

// The uses a definition reads. Of a transition: the read of every symbol of the value it
// assigns to container (std::out_of_range "unordered_map::at" when it assigns none). Of an
// access node with one memlet in: the reads of the non-constant inputs of the tasklet behind
// it, or the read (dereference) or view (reference) of the access node behind it.
analysis::UserSet inputs(const std::string& container,
                         structured_control_flow::Transition* transition, analysis::Users& users);
analysis::UserSet inputs(const std::string& container, data_flow::AccessNode* node,
                         analysis::Users& users);
analysis::UserSet inputs(analysis::User& user, analysis::Users& users);

}  // namespace passes
}  // namespace velk
