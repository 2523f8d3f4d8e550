#pragma once

// Reaching definitions over the structured tree: which writes (users of the def-use graph) reach
// which reads, and for every For and Map the containers that tie its iterations together
// (read-write or write-write). Dead data elimination and symbol propagation read the first; the
// conversion of loops into parallel maps and loop distribution read the second, so a missed
// dependence makes a wrong parallel loop.
//
// Two modes: approximate (the manager's instance) takes any two accesses of one array to
// overlap and never lets one write close another of an array; precise decides overlap and
// coverage with the integer-set tests under each use's assumptions. Scalars are exact in both.
//
// A loop table also tests the accesses of two containers that may share storage (a pointer
// set to point into an array, alias_analysis.h) against each other, as indices into their base
// where both starts are known, and names both containers of a carried pair
// ("AccessesThroughPointerCopies"); the reaching definitions stay those of one container.
//
// What keeps it sound, each pinned by data_dependency_analysis_test:
// - a use counts as defined inside its region only when a definition of the region dominates it
//   and covers it (or a complete if-else before it writes it in every branch); merely being
//   reached is not enough ("ReachedIsNotCovered");
// - a write closes an earlier definition of another block only when it post-dominates it, with
//   the jumps of Break and Continue in the graph ("BreakKeepsEarlierDefinitionOpen");
// - a complete if-else closes an earlier definition only when every branch surely writes what
//   it wrote ("CompleteIfElseClosesOnlyCoveredDefinitions");
// - the loop test treats every symbol the loop body changes as varying, also where a nested
//   loop only reads it ("CarriedDependenceTable", case "outer-varying symbol").
// The random nests of data_dependency_random_test check every "independent" verdict against the
// enumerated iterations.
//
// Cost. No container's answers depend on another's, so the walk can take them apart:
// - the approximate mode reaches every use of an array from every earlier write of it, a table
//   that grows with the square of the writes (x[0] = ..., x[1] = ..., ...). Its run walks the
//   scalars only, and the arrays on the first question about one (definitions, defined_by,
//   defines, dependencies of a loop); a caller that edits the function asks before editing,
//   as with any analysis;
// - a loop's table follows from its body alone: run_loops builds the tables without the
//   reaching definitions between the loops, for the callers that read nothing else. Without
//   reached sets a use meets only the definitions that may cover it (none from the body of an
//   earlier sibling loop), and a table tests each kind of access once, so one loop over N
//   sibling loops costs N, not N^2;
// - the set tests answer integer indices and indices in one symbol without isl (sets.h);
// - an answer follows from the two accesses' subsets and the maps it is asked under, so a walk
//   asks each distinct question once: N sibling loops over one array, whose bodies share their
//   maps (assumptions_analysis.h), ask one question, not N^2.
// data_dependency_random_test ("DeferredArraysAndLoopTablesAloneGiveTheSameAnswers") pins that
// the answers stay those of one walk of everything.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/loop_carried_dependency.h"
#include "analysis/user.h"
#include "ir/ordered_map.h"
#include "symbolic/assumptions.h"

namespace velk {

class StructuredVELK;

namespace structured_control_flow {
class Block;
class ControlFlowNode;
class IfElse;
class Return;
class Sequence;
class StructuredLoop;
class While;
}  // namespace structured_control_flow

namespace analysis {

class AssumptionsAnalysis;
class DominanceAnalysis;
class LoopAnalysis;
class Users;

class DataDependencyAnalysis : public Analysis {
public:
    // A definition with the uses it reaches, in the order they were found.
    using DefinitionMap = OrderedMap<User*, UserSet>;
    // Use to the definitions that reach it.
    using UseMap = OrderedMap<User*, UserSet>;
    using LoopDependencies = OrderedMap<std::string, LoopCarriedDependency>;

    // Analyses the function's root sequence.
    explicit DataDependencyAnalysis(StructuredVELK& function, bool precise = false);
    // Analyses the given sequence of the function.
    DataDependencyAnalysis(StructuredVELK& function, structured_control_flow::Sequence& node, bool precise);
    ~DataDependencyAnalysis() override;

    void run(AnalysisManager& analysis_manager) override;
    // Only the loop tables (available, dependencies): every structured loop reached by run gets
    // the same table, and definitions() and its kin answer nothing. An outermost loop's table
    // and those of the loops it holds follow from that loop alone: each such nest is walked on
    // the first question about one of its loops, so a caller that asks about one nest pays
    // for that nest.
    void run_loops(AnalysisManager& analysis_manager);

    // ---- Results; every user points into the manager's Users, or is a placeholder ----

    // Each definition of the container with the uses it reaches; empty for an unknown name.
    // Valid until the next run.
    const DefinitionMap& definitions(const std::string& container) const;
    // Each use of the container that some definition reaches, with those definitions.
    UseMap defined_by(const std::string& container) const;
    // The definitions of the use's container that reach it.
    UserSet defined_by(User& use) const;
    // The uses the definition reaches; empty when its container has no definitions, and
    // std::out_of_range "unordered_map::at" when it has some but not this one.
    UserSet defines(User& definition) const;
    // A placeholder for a definition that may not have happened (a branch of an if-else that
    // is not complete): it has no vertex in the def-use graph.
    bool is_undefined_user(const User& user) const;

    // Whether the loop has a dependence table, and the table: container to kind.
    // std::out_of_range "unordered_map::at" for a loop without one.
    bool available(const structured_control_flow::StructuredLoop& loop) const;
    const LoopDependencies& dependencies(const structured_control_flow::StructuredLoop& loop) const;

    // ---- Relations between two users: of one container, or of two that may share storage
    // (AliasAnalysis), compared where both lie in one base at known starts ----

    // The use may read what the definition wrote.
    bool depends(AnalysisManager& analysis_manager, User& definition, User& use);
    // As depends, and true whenever either user is a placeholder.
    bool intersects(User& definition, User& use, AnalysisManager& analysis_manager);
    // new_definition overwrites everything old_definition wrote, on every path after it when
    // require_post_dominance is set.
    bool closes(AnalysisManager& analysis_manager, User& old_definition, User& new_definition,
                bool require_post_dominance);
    // The definition wrote every element the use reads.
    bool supersedes_restrictive(User& use, User& definition, AnalysisManager& analysis_manager);
    // Accesses a and b of one container may touch one element in two different iterations of loop.
    bool loop_depends(User& a, User& b, AnalysisManager& analysis_manager,
                      structured_control_flow::StructuredLoop& loop);

protected:
    // A complete if-else whose every branch surely writes: the definitions each branch makes on
    // every path through it. A use it dominates is defined if every branch covers it.
    struct Join {
        User* condition;  // a read of the if-else's condition, which every path through it passes
        std::vector<std::vector<User*>> branch_definitions;
    };
    // Definitions with the uses they reach, in the order they were entered, and by container:
    // a use or a new definition meets only those of its own container, so a function with
    // many containers open at once costs what each container holds.
    class OpenDefinitions {
    public:
        DefinitionMap::iterator begin() { return all_.begin(); }
        DefinitionMap::iterator end() { return all_.end(); }
        DefinitionMap::iterator find(User* definition) { return all_.find(definition); }
        UserSet& at(User* definition) { return all_.at(definition); }
        // Inserts the definition unless it is there already; in_loop: it was made in the body
        // of a loop (For, Map, While) that has ended.
        void try_emplace(User* definition, const UserSet& uses = {}, bool in_loop = false);
        void erase(User* definition);
        void clear();
        // The container's definitions, oldest first.
        const std::vector<User*>& of(const std::string& container) const;
        // Those not made in the body of a loop that has ended: the only ones that may dominate
        // a use met from here on, since the def-use graph goes from every loop's test to its
        // exit past the body, and nothing else enters the body.
        const std::vector<User*>& outside_loops(const std::string& container) const;
        bool in_loop(User* definition) const { return in_loop_.contains(definition); }

    private:
        DefinitionMap all_;
        std::unordered_map<std::string, std::vector<User*>> by_container_;
        std::unordered_map<std::string, std::vector<User*>> outside_loops_;
        std::unordered_set<const User*> in_loop_;
    };
    // The working sets of one region (a sequence, a branch, a loop body), walked in insertion
    // order so that results are the same in every run.
    struct Region {
        UserSet undefined;       // uses that may read a value from before the region
        OpenDefinitions open;    // definitions that still reach the current point
        DefinitionMap closed;    // definitions overwritten, or ended by a return
        std::vector<Join> joins;
        // The joins whose every branch writes the container: the only ones that may cover it.
        std::unordered_map<std::string, std::vector<std::size_t>> joins_of;
        std::vector<User*> returned;  // definitions a Return ended (among closed)
    };

    void visit_sequence(AnalysisManager& am, structured_control_flow::Sequence& sequence, Region& region);
    void visit_block(AnalysisManager& am, structured_control_flow::Block& block, Region& region);
    void visit_if_else(AnalysisManager& am, structured_control_flow::IfElse& if_else, Region& region);
    void visit_while(AnalysisManager& am, structured_control_flow::While& while_loop, Region& region);
    void visit_return(AnalysisManager& am, structured_control_flow::Return& ret, Region& region);
    void visit_for(AnalysisManager& am, structured_control_flow::StructuredLoop& loop, Region& region);

    // The containers a walk follows; the others it passes over. Arrays: every container that
    // is not a scalar (arrays, pointers, structures).
    enum class Track { All, Scalars, Arrays };
    // One walk of the root sequence over the tracked containers, adding to the tables. A test
    // walks everything at once to compare with the deferred arrays.
    void walk(AnalysisManager& am, Track track);

private:
    enum class Reach { Depends, Intersects, SameName };

    // Empties every table before a run.
    void clear_tables();
    bool tracked(const std::string& container) const;
    // Walks the arrays the approximate run deferred, if it has not yet; called before any
    // answer about an array or a loop.
    void complete() const;
    // Records under every loop that run_loops reaches in the sequence the outermost loop whose
    // walk gives its table (outermost: the loop being indexed, or null at the top).
    void index_loops(structured_control_flow::Sequence& sequence,
                     structured_control_flow::StructuredLoop* outermost);
    // Walks the nest holding the loop if run_loops left it for later.
    void complete_loop(const structured_control_flow::StructuredLoop& loop) const;

    // Adds use to every open definition that reaches it; it joins undefined unless covered.
    void classify(AnalysisManager& am, User& use, Region& region, Reach reach);
    // depends for two users of one array container.
    bool overlaps(AnalysisManager& am, User& definition, User& use);
    bool covered(AnalysisManager& am, User& use, const Region& region, const std::vector<User*>& reaching);
    // Enters a definition at the current point, closing what it overwrites.
    void define(AnalysisManager& am, User& definition, Region& region, const structured_control_flow::Block* block);
    // The table of one loop, from its body's sets.
    void loop_dependencies(AnalysisManager& am, structured_control_flow::StructuredLoop& loop, Region& body,
                           const std::vector<User*>& header_reads);

    bool is_scalar(const std::string& container) const;
    // The relations for users of two containers: whether they may touch one element (in two
    // different iterations of the loop, when one is given).
    bool aliased(AnalysisManager& am, User& a, User& b,
                 structured_control_flow::StructuredLoop* loop);
    // Every subset of covered_user lies in some subset of covering_user.
    bool covers(AnalysisManager& am, const User& covered_user, const User& covering_user) const;
    // The assumptions of a user's scope with the loop's variables and every symbol that is not
    // constant in the loop's body marked as varying.
    const symbolic::AssumptionMap& varying_in(AnalysisManager& am, const User& user,
                                              structured_control_flow::StructuredLoop& loop);

    structured_control_flow::Sequence& root_;
    bool precise_;
    std::unordered_map<std::string, DefinitionMap> definition_table_;
    std::unordered_map<const structured_control_flow::StructuredLoop*, LoopDependencies> loop_dependency_table_;
    std::vector<std::unique_ptr<User>> placeholder_users_;
    Track track_ = Track::All;
    // run_loops: the walk keeps no reached sets.
    bool loops_only_ = false;
    // The manager of the last run while its arrays wait for their walk; null otherwise.
    AnalysisManager* deferred_ = nullptr;
    // run_loops: each reached loop with the outermost loop of its nest, the nests walked so
    // far (each with a region of its own), and the manager to walk them with.
    std::unordered_map<const structured_control_flow::StructuredLoop*, structured_control_flow::StructuredLoop*>
        unwalked_loops_;
    std::unordered_set<const structured_control_flow::StructuredLoop*> walked_nests_;
    AnalysisManager* loops_manager_ = nullptr;

    // The prepared maps of loop_depends, by scope map and loop; emptied by run.
    std::map<std::pair<const symbolic::AssumptionMap*, const structured_control_flow::StructuredLoop*>,
             symbolic::AssumptionMap>
        varying_maps_;
    // The set tests' answers of one walk, by the two accesses' subsets and maps.
    class Answers;
    std::unique_ptr<Answers> answers_;
};

}  // namespace analysis
}  // namespace velk
