/*
 * Links the reads, writes and views of pointer containers to the moves that set those pointers, in
 * one walk over the control-flow tree. Three collections travel along: open holds the definitions
 * still in force with the uses found so far, closed those ended by a later move or a return, and
 * undefined the uses left for an enclosing visit to match. Branches and loop bodies start with
 * empty collections, and the enclosing visit matches their undefined uses against its own open
 * definitions. run() files the outcome by container, and the queries read that table.
 */
#include "analysis/reference_analysis.h"

#include <stdexcept>

#include "analysis/analysis_manager.h"
#include "analysis/user.h"
#include "analysis/users.h"
#include "ir/data_flow/access_node.h"
#include "ir/data_flow/constant_node.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"
#include "types/type.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

namespace {

using DefinitionMap = ReferenceAnalysis::DefinitionMap;

// Copies an entry only where the definition is not yet a key.
void copy_into(const DefinitionMap& from, DefinitionMap& to) {
    // The use set is copied as it stands, so uses added to the source afterwards do not show in
    // the target. Callers therefore finish matching before they copy.
    for (const auto& [definition, uses] : from) to.insert({definition, uses});
}

// Adds use to every open definition of its container; false when there is none.
bool reach(User& use, DefinitionMap& open) {
    bool found = false;
    // Several definitions of one container can be open at once, after an if for instance, and the
    // use is added to each of them.
    for (auto& [definition, uses] : open) {
        if (definition->container() != use.container()) continue;
        uses.insert(&use);
        found = true;
    }
    return found;
}

}  // namespace

ReferenceAnalysis::ReferenceAnalysis(StructuredVELK& function) : Analysis(function) {}

bool ReferenceAnalysis::is_pointer_container(const std::string& container) const {
    return function_.exists(container) &&
           function_.type(container).type_id() == types::TypeID::Pointer;
}

void ReferenceAnalysis::run(AnalysisManager& analysis_manager) {
    // The table holds pointers to User objects, so the entries of an earlier run go before
    // anything is matched anew.
    definition_table_.clear();
    Users& users = analysis_manager.get<Users>();
    UserSet undefined;
    DefinitionMap open, closed;
    visit_sequence(users, function_.root(), undefined, open, closed);
    // Definitions still open at the end of the function belong in the result too. What is left in
    // undefined, such as the uses of a pointer that is never moved, is discarded.
    copy_into(open, closed);
    for (auto& [definition, uses] : closed) {
        definition_table_[definition->container()].insert({definition, uses});
    }
}

void ReferenceAnalysis::visit_sequence(Users& users, scf::Sequence& sequence,
                                       UserSet& undefined, DefinitionMap& open,
                                       DefinitionMap& closed) {
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        scf::ControlFlowNode& child = sequence.at(i).first;
        if (auto* block = dynamic_cast<scf::Block*>(&child)) {
            visit_block(users, *block, undefined, open, closed);
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
            visit_for(users, *loop, undefined, open, closed);
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&child)) {
            visit_if_else(users, *if_else, undefined, open, closed);
        } else if (auto* while_loop = dynamic_cast<scf::While*>(&child)) {
            visit_while(users, *while_loop, undefined, open, closed);
        } else if (auto* ret = dynamic_cast<scf::Return*>(&child)) {
            visit_return(users, *ret, undefined, open, closed);
            return;  // the rest never runs, and the def-use graph holds no users for it
        } else if (auto* nested = dynamic_cast<scf::Sequence*>(&child)) {
            visit_sequence(users, *nested, undefined, open, closed);
        }
        // Break and Continue change nothing.
    }
}

void ReferenceAnalysis::visit_block(Users& users, scf::Block& block, UserSet& undefined,
                                    DefinitionMap& open, DefinitionMap& closed) {
    // In topological order a node comes after those it depends on, so a move earlier in the
    // dataflow is already open when a dependent use is matched.
    for (data_flow::DataFlowNode* node : block.dataflow().topological_sort()) {
        auto* access = dynamic_cast<data_flow::AccessNode*>(node);
        if (!access || dynamic_cast<data_flow::ConstantNode*>(node)) continue;
        const std::string& container = access->data();
        // The null pointer is no container; the def-use graph has no users for it either.
        if (!is_pointer_container(container)) continue;

        // The node's move is handled before its other uses, so a node both moved and read is
        // matched to the new definition and not to the ones closed here.
        if (users.has_user(container, access, Use::MOVE)) {
            for (auto it = open.begin(); it != open.end();) {
                if (it->first->container() == container) {
                    closed.insert(*it);
                    it = open.erase(it);
                } else {
                    ++it;
                }
            }
            // The definition is entered even while it has no uses, which lets defines() answer
            // with an empty set for it.
            open.insert({users.get_user(container, access, Use::MOVE), {}});
        }
        for (Use kind : {Use::READ, Use::WRITE, Use::VIEW}) {
            if (!users.has_user(container, access, kind)) continue;
            User& use = *users.get_user(container, access, kind);
            if (!reach(use, open)) undefined.insert(&use);
        }
    }
}

void ReferenceAnalysis::visit_return(Users&, scf::Return&, UserSet&, DefinitionMap& open,
                                     DefinitionMap& closed) {
    copy_into(open, closed);
    open.clear();
}

void ReferenceAnalysis::visit_if_else(Users& users, scf::IfElse& if_else,
                                      UserSet& undefined, DefinitionMap& open,
                                      DefinitionMap& closed) {
    // Conditions are matched before the branches are visited, so they see just the definitions in
    // force ahead of the if. The dereference below needs the def-use graph to hold a READ user for
    // each pointer symbol in a condition.
    for (std::size_t i = 0; i < if_else.size(); ++i) {
        for (const symbolic::Symbol& symbol : symbolic::atoms(if_else.at(i).second)) {
            if (!is_pointer_container(symbol->get_name())) continue;
            User& use = *users.get_user(symbol->get_name(), &if_else, Use::READ);
            if (!reach(use, open)) undefined.insert(&use);
        }
    }
    std::vector<UserSet> branch_undefined(if_else.size());
    std::vector<DefinitionMap> branch_open(if_else.size()), branch_closed(if_else.size());
    for (std::size_t i = 0; i < if_else.size(); ++i) {
        visit_sequence(users, if_else.at(i).first, branch_undefined[i], branch_open[i],
                       branch_closed[i]);
    }
    for (const DefinitionMap& definitions : branch_closed) copy_into(definitions, closed);
    // This has to run before the branches' open definitions join open, or a use in one branch
    // would be tied to a move in its sibling. With D0 open, a read in the first branch and a move
    // D1 in the second, the read gets D0 alone.
    for (const UserSet& uses : branch_undefined) {
        for (User* use : uses) {
            if (!reach(*use, open)) undefined.insert(use);
        }
    }
    // Definitions from before the if stay open beside the new ones, even where every branch moves
    // the pointer.
    for (const DefinitionMap& definitions : branch_open) copy_into(definitions, open);
}

void ReferenceAnalysis::visit_loop_body(Users& users, scf::Sequence& body,
                                        UserSet& undefined, DefinitionMap& open,
                                        DefinitionMap& closed) {
    // Take D0 open before the loop and a body that reads the pointer and then moves it (D1). The
    // read meets no definition inside the body, so it lands in body_undefined and is then matched
    // to D1 for later iterations and to D0 for the first.
    UserSet body_undefined;
    DefinitionMap body_open, body_closed;
    visit_sequence(users, body, body_undefined, body_open, body_closed);
    copy_into(body_closed, closed);
    for (User* use : body_undefined) {
        reach(*use, body_open);  // the previous iteration's definition
        reach(*use, open);
        // The use is passed on even when definitions were found, so an enclosing loop or branch
        // can still add its own.
        undefined.insert(use);
    }
    // Copied last, so that D1 takes along the read matched to it above. D0 stays open as well,
    // since the loop may run zero times.
    copy_into(body_open, open);
}

void ReferenceAnalysis::visit_for(Users& users, scf::StructuredLoop& loop,
                                  UserSet& undefined, DefinitionMap& open,
                                  DefinitionMap& closed) {
    visit_loop_body(users, loop.root(), undefined, open, closed);
}

void ReferenceAnalysis::visit_while(Users& users, scf::While& loop, UserSet& undefined,
                                    DefinitionMap& open, DefinitionMap& closed) {
    visit_loop_body(users, loop.root(), undefined, open, closed);
}

DefinitionMap ReferenceAnalysis::definitions(const std::string& container) const {
    auto it = definition_table_.find(container);
    return it == definition_table_.end() ? DefinitionMap{} : it->second;
}

ReferenceAnalysis::UseMap ReferenceAnalysis::defined_by(const std::string& container) const {
    UseMap result;
    auto it = definition_table_.find(container);
    if (it == definition_table_.end()) return result;
    for (const auto& [definition, uses] : it->second) {
        // Inverts the table from definition-to-uses into use-to-definitions. A use that was
        // matched to no definition has no entry.
        for (User* use : uses) result[use].insert(definition);
    }
    return result;
}

UserSet ReferenceAnalysis::defined_by(User& use) const {
    UserSet result;
    auto it = definition_table_.find(use.container());
    if (it == definition_table_.end()) return result;
    for (const auto& [definition, uses] : it->second) {
        // Uses are compared by address, so the argument has to come from the def-use graph that
        // the run walked. An unmatched use gives an empty set.
        if (uses.contains(&use)) result.insert(definition);
    }
    return result;
}

UserSet ReferenceAnalysis::defines(User& definition) const {
    auto it = definition_table_.find(definition.container());
    if (it == definition_table_.end()) return {};
    auto found = it->second.find(&definition);
    // An empty answer above means that the container has no definitions at all. Once it has some,
    // a user that is not among them, such as a read, throws instead.
    if (found == it->second.end()) throw std::out_of_range("unordered_map::at");
    return found->second;
}

}  // namespace velk::analysis
