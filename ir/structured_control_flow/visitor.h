#pragma once

#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/break.h"
#include "ir/structured_control_flow/continue.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/return.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}
namespace analysis {
class AnalysisManager;
}

namespace visitor {

// Walks the tree of the function a builder edits, pre-order (a node's hook before the nodes
// inside it), and stops at the first hook that reports a change, so that a rewrite never
// goes on over a tree it has just edited. A hook may change the sequence being walked: the
// walk re-reads its length before every step.
class StructuredVELKVisitor {
public:
    StructuredVELKVisitor(builder::StructuredVELKBuilder& builder,
                          analysis::AnalysisManager& analysis_manager)
        : builder_(builder), analysis_manager_(analysis_manager) {}
    StructuredVELKVisitor(const StructuredVELKVisitor&) = delete;
    StructuredVELKVisitor& operator=(const StructuredVELKVisitor&) = delete;

    // Walks one sequence; true as soon as a hook reports a change.
    virtual bool visit_internal(structured_control_flow::Sequence& parent);
    virtual ~StructuredVELKVisitor() = default;

    // Walks the whole function; true when a hook changed it.
    virtual bool visit();
    // Walks one node and what it holds, as a child of a walked sequence is walked.
    bool visit_node(structured_control_flow::ControlFlowNode& node);

    virtual bool accept(structured_control_flow::Block& node) { return false; }
    virtual bool accept(structured_control_flow::Sequence& node) { return false; }
    virtual bool accept(structured_control_flow::Return& node) { return false; }
    virtual bool accept(structured_control_flow::IfElse& node) { return false; }
    virtual bool accept(structured_control_flow::For& node) { return false; }
    virtual bool accept(structured_control_flow::While& node) { return false; }
    virtual bool accept(structured_control_flow::Continue& node) { return false; }
    virtual bool accept(structured_control_flow::Break& node) { return false; }
    virtual bool accept(structured_control_flow::Map& node) { return false; }

protected:
    builder::StructuredVELKBuilder& builder_;
    analysis::AnalysisManager& analysis_manager_;
};

// The same walk without stopping: every hook runs once and visit() reports whether any of
// them changed something.
class NonStoppingStructuredVELKVisitor : public StructuredVELKVisitor {
public:
    NonStoppingStructuredVELKVisitor(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager)
        : StructuredVELKVisitor(builder, analysis_manager) {}

    // Always false; the outcome collects in applied_.
    bool visit_internal(structured_control_flow::Sequence& parent) override;
    // applied_, which only ever turns true over the visitor's life.
    bool visit() override;

protected:
    bool applied_ = false;
};

// A read-only walk that dispatches on the node's kind. The defaults reach everything below
// through visit(Sequence&) and handleStructuredLoop, so overriding those changes what is
// reached.
class ActualStructuredVELKVisitor {
public:
    ActualStructuredVELKVisitor() = default;
    virtual ~ActualStructuredVELKVisitor() = default;

    virtual bool visit(structured_control_flow::Block& node) { return false; }
    // Every child through dispatch; their answers are ignored. True.
    virtual bool visit(structured_control_flow::Sequence& node);
    virtual bool visit(structured_control_flow::Return& node) { return false; }
    // Every case through visit(Sequence&). True.
    virtual bool visit(structured_control_flow::IfElse& node);
    virtual bool visit(structured_control_flow::For& node) { return handleStructuredLoop(node); }
    virtual bool visit(structured_control_flow::Map& node) { return handleStructuredLoop(node); }
    // The body through visit(Sequence&).
    virtual bool handleStructuredLoop(structured_control_flow::StructuredLoop& loop);
    virtual bool visit(structured_control_flow::While& node);
    virtual bool visit(structured_control_flow::Continue& node) { return false; }
    virtual bool visit(structured_control_flow::Break& node) { return false; }

    // The hook of the node's kind and its answer; false for an unknown kind.
    bool dispatch(structured_control_flow::ControlFlowNode& node);
    bool visit(structured_control_flow::ControlFlowNode& node) { return dispatch(node); }
};

}  // namespace visitor
}  // namespace velk
