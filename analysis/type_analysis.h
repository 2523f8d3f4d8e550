#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}
namespace types {
class IType;
}

namespace analysis {

// The outer type of a container: the type code working on it must assume. Most containers
// answer their declared type. An opaque pointer or a pointer-like structure ("std::shared_ptr...")
// says too little, so for those the memlets at their access nodes in the analysed region (the
// whole function, or one subtree) propose types, and the container answers the one type they
// agree on, or null when they disagree or none proposes one (type_analysis_test:
// "DisagreeingMemletsLeaveNoType"). Nothing else is looked at: library nodes, transitions, loop
// headers and returns propose nothing.
//
// The answers point into the function's memlets and declarations: valid while it is unchanged.
class TypeAnalysis : public Analysis {
public:
    // The whole function; the analysis manager runs it.
    explicit TypeAnalysis(StructuredVELK& function);
    // The subtree of region (the whole function when null), run at once against the manager,
    // which only hands out the def-use graph. Not kept by any manager.
    TypeAnalysis(StructuredVELK& function, structured_control_flow::ControlFlowNode* region,
                 AnalysisManager& analysis_manager);

    void run(AnalysisManager& analysis_manager) override;

    // The declared type of a sufficiently typed container, else the single type proposed for
    // it, else null. Throws InvalidVELKException "Type: Container " + name + " not found" for a
    // name that is no container.
    const types::IType* get_outer_type(const std::string& container) const;

    // Opaque pointers and pointer-like structures.
    static bool is_under_typed(const types::IType& type);

private:
    // Adds type to the container's candidates unless an equal type is among them.
    void propose(const std::string& container, const types::IType& type);

    // Distinct candidate types per under-typed container, in the order first met; no entry for
    // a container without candidates.
    std::unordered_map<std::string, std::vector<const types::IType*>> candidates_;
    structured_control_flow::ControlFlowNode* region_ = nullptr;
};

}  // namespace analysis
}  // namespace velk
