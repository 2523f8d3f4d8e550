#pragma once

#include <string>
#include <unordered_map>

#include "analysis/analysis.h"
#include "analysis/user.h"
#include "ir/ordered_map.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class Block;
class IfElse;
class Return;
class Sequence;
class StructuredLoop;
class While;
}  // namespace structured_control_flow

namespace analysis {

class Users;

// Reaching definitions of pointer containers whose value a reference sets: a definition is a
// MOVE of a pointer (its access node re-pointed through a reference or dereference memlet), a
// use any READ, WRITE or VIEW of it at an access node, or a read in an if-else condition.
// Pointers are wholes, compared by name; only containers declared as pointers take part.
//
// A definition stays open until a later move of the same pointer in its region closes it; a
// branch or loop body is analysed on its own and merged without closing anything outside it.
// A Return closes everything open, and nothing after it in its sequence runs, so the walk of
// that sequence stops there (reference_analysis_test: "NothingAfterAReturnIsVisited").
//
// Results have the types of DataDependencyAnalysis's and iterate in the order the walk met
// their users, the same in every run; the users point into the manager's Users.
class ReferenceAnalysis : public Analysis {
public:
    // Each definition with the uses it reaches.
    using DefinitionMap = OrderedMap<User*, UserSet>;
    // Each use with the definitions that reach it.
    using UseMap = OrderedMap<User*, UserSet>;

    explicit ReferenceAnalysis(StructuredVELK& function);

    void run(AnalysisManager& analysis_manager) override;

    // Copies; empty for a container without definitions.
    DefinitionMap definitions(const std::string& container) const;
    // Each use reached by some definition, with the definitions reaching it.
    UseMap defined_by(const std::string& container) const;
    UserSet defined_by(User& use) const;
    // The uses the definition reaches; empty when its container has no definitions. Throws
    // std::out_of_range "unordered_map::at" for a definition its container does not have.
    UserSet defines(User& definition) const;

    // One visit per node kind over the working sets of a region: the uses no definition of the
    // region reaches, the definitions still reaching the current point, and those closed.
    void visit_sequence(Users& users, structured_control_flow::Sequence& sequence,
                        UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);
    void visit_block(Users& users, structured_control_flow::Block& block,
                     UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);
    void visit_for(Users& users, structured_control_flow::StructuredLoop& loop,
                   UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);
    void visit_while(Users& users, structured_control_flow::While& loop,
                     UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);
    void visit_if_else(Users& users, structured_control_flow::IfElse& if_else,
                       UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);
    void visit_return(Users& users, structured_control_flow::Return& ret,
                      UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);

private:
    // A loop body of either kind.
    void visit_loop_body(Users& users, structured_control_flow::Sequence& body,
                         UserSet& undefined, DefinitionMap& open, DefinitionMap& closed);
    // Whether the container is declared as a pointer.
    bool is_pointer_container(const std::string& container) const;

    std::unordered_map<std::string, DefinitionMap> definition_table_;
};

}  // namespace analysis
}  // namespace velk
