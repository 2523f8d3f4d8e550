/*
 * Widens the debug info of each control-flow node to take in what the node encloses, by a
 * depth-first recursion from the root. propagate finishes a child before merging its span into the
 * parent, so information from the innermost blocks reaches the root in one pass.
 */
#include "passes/debug_info_propagation.h"

#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"

namespace velk {
namespace passes {

namespace sc = structured_control_flow;

bool DebugInfoPropagation::run_pass(builder::StructuredVELKBuilder& builder,
                                    analysis::AnalysisManager&) {
    propagate(&builder.subject().root());
    // The result is true whether or not a span changed, so it doesn't show that the tree has
    // settled.
    return true;
}

void DebugInfoPropagation::propagate(sc::ControlFlowNode* node) {
    // The accumulated span always goes first into merge: it is what the node keeps on a
    // conflict.
    DebugInfo span = node->debug_info();
    if (auto* block = dynamic_cast<sc::Block*>(node)) {
        auto& graph = block->dataflow();
        for (const auto& data_node : graph.nodes()) {
            span = DebugInfo::merge(span, data_node.debug_info());
        }
        for (const auto& memlet : graph.edges()) {
            span = DebugInfo::merge(span, memlet.debug_info());
        }
    } else if (auto* sequence = dynamic_cast<sc::Sequence*>(node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto [child, transition] = sequence->at(i);
            propagate(&child);
            span = DebugInfo::merge(span, child.debug_info());
            // The transition's info flows into the sequence's span, while the transition itself
            // keeps what it had.
            span = DebugInfo::merge(span, transition.debug_info());
        }
    } else if (auto* if_else = dynamic_cast<sc::IfElse*>(node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) {
            sc::Sequence& branch = if_else->at(i).first;
            propagate(&branch);
            span = DebugInfo::merge(span, branch.debug_info());
        }
    } else if (auto* while_loop = dynamic_cast<sc::While*>(node)) {
        propagate(&while_loop->root());
        span = DebugInfo::merge(span, while_loop->root().debug_info());
    } else if (auto* loop = dynamic_cast<sc::StructuredLoop*>(node)) {
        propagate(&loop->root());
        span = DebugInfo::merge(span, loop->root().debug_info());
    } else if (dynamic_cast<sc::Break*>(node) == nullptr &&
               dynamic_cast<sc::Continue*>(node) == nullptr &&
               dynamic_cast<sc::Return*>(node) == nullptr) {
        // Break, Continue and Return enclose nothing and keep their own span. A new node type
        // needs a branch above, or the pass throws on it.
        throw InvalidVELKException("Unsupported control flow node type");
    }
    node->set_debug_info(span);
}

}  // namespace passes
}  // namespace velk
