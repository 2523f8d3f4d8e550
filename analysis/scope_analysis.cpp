/*
 * Records for each control-flow node the node that directly holds it, by one recursive descent
 * from the function's root. The public run() empties the table and starts the descent;
 * parent_scope() then reads one link and ancestor_scopes() follows the links upward. The table
 * holds plain pointers into the tree, so it has to be run again once nodes are added, moved or
 * deleted.
 */
#include "analysis/scope_analysis.h"

#include <stdexcept>

#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "ir/structured_velk.h"

namespace velk::analysis {

namespace scf = structured_control_flow;

ScopeAnalysis::ScopeAnalysis(StructuredVELK& function) : Analysis(function) {}

void ScopeAnalysis::run(AnalysisManager&) {
    scope_tree_.clear();
    run(&function_.root(), nullptr);
}

void ScopeAnalysis::run(scf::ControlFlowNode* node, scf::ControlFlowNode* parent) {
    // Checked before anything is stored, so a node of an unknown kind never enters the table and
    // its children are not visited.
    const bool known = dynamic_cast<scf::Block*>(node) || dynamic_cast<scf::Sequence*>(node) ||
                       dynamic_cast<scf::IfElse*>(node) || dynamic_cast<scf::While*>(node) ||
                       dynamic_cast<scf::StructuredLoop*>(node) ||
                       dynamic_cast<scf::Break*>(node) || dynamic_cast<scf::Continue*>(node) ||
                       dynamic_cast<scf::Return*>(node);
    if (!known) throw std::runtime_error("Unsupported control flow node type");
    scope_tree_[node] = parent;

    if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) run(&sequence->at(i).first, sequence);
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) run(&if_else->at(i).first, if_else);
    } else if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
        run(&while_loop->root(), while_loop);
    } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
        run(&loop->root(), loop);
    }
}

scf::ControlFlowNode* ScopeAnalysis::parent_scope(const scf::ControlFlowNode* node) const {
    // find() rather than operator[], which would add an entry for a node that was never seen.
    auto it = scope_tree_.find(node);
    return it == scope_tree_.end() ? nullptr : it->second;
}

std::vector<scf::ControlFlowNode*> ScopeAnalysis::ancestor_scopes(
    const scf::ControlFlowNode* node) const {
    std::vector<scf::ControlFlowNode*> result;
    // The root's null parent ends the climb. For a block in the body of a top-level loop this
    // gives the body sequence, the loop, then the root sequence; for the root itself, nothing.
    for (scf::ControlFlowNode* scope = parent_scope(node); scope; scope = parent_scope(scope)) {
        result.push_back(scope);
    }
    return result;
}

}  // namespace velk::analysis
