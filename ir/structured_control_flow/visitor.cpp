/*
 * Walks the tree of a structured function in three ways. Both builder-driven walks share
 * visit_child, which runs a child's hook and then walks its bodies; they differ in the functor
 * they hand it, one ending the walk at the first change and the other noting changes in applied_
 * and going on. A sequence's own hook runs inside visit_internal, so it also covers the root, case
 * and loop bodies. The third walk needs no builder and recurses through overloads of visit chosen
 * by dispatch.
 */
#include "ir/structured_control_flow/visitor.h"

#include "builder/structured_velk_builder.h"
#include "ir/structured_velk.h"

namespace velk {
namespace visitor {

namespace sc = structured_control_flow;

namespace {

// Offers one child of a walked sequence to its hooks and walks what it holds, in the order
// shared by both walking visitors. `combine` sees each result and answers whether to stop.
template <class Walker, class Combine>
bool visit_child(Walker& walker, sc::ControlFlowNode& child, Combine combine) {
    if (auto* block = dynamic_cast<sc::Block*>(&child)) return combine(walker.accept(*block));
    // No accept here: visit_internal calls the sequence's hook first thing, and another call would
    // run it twice.
    if (auto* sequence = dynamic_cast<sc::Sequence*>(&child)) {
        return combine(walker.visit_internal(*sequence));
    }
    if (auto* if_else = dynamic_cast<sc::IfElse*>(&child)) {
        // When combine asks to stop, the hook may have replaced or removed this node, so its cases
        // are not touched afterwards.
        if (combine(walker.accept(*if_else))) return true;
        for (std::size_t j = 0; j < if_else->size(); ++j) {
            if (combine(walker.visit_internal(if_else->at(j).first))) return true;
        }
        return false;
    }
    if (auto* for_loop = dynamic_cast<sc::For*>(&child)) {
        if (combine(walker.accept(*for_loop))) return true;
        return combine(walker.visit_internal(for_loop->root()));
    }
    if (auto* map = dynamic_cast<sc::Map*>(&child)) {
        if (combine(walker.accept(*map))) return true;
        return combine(walker.visit_internal(map->root()));
    }
    if (auto* while_loop = dynamic_cast<sc::While*>(&child)) {
        if (combine(walker.accept(*while_loop))) return true;
        return combine(walker.visit_internal(while_loop->root()));
    }
    if (auto* continue_node = dynamic_cast<sc::Continue*>(&child)) {
        return combine(walker.accept(*continue_node));
    }
    if (auto* break_node = dynamic_cast<sc::Break*>(&child)) {
        return combine(walker.accept(*break_node));
    }
    if (auto* return_node = dynamic_cast<sc::Return*>(&child)) {
        return combine(walker.accept(*return_node));
    }
    return false;
}

}  // namespace

bool StructuredVELKVisitor::visit_internal(sc::Sequence& parent) {
    if (accept(parent)) return true;
    auto stop_on_change = [](bool changed) { return changed; };
    for (std::size_t i = 0; i < parent.size(); ++i) {
        // Returning at once means neither the index nor a child reference is used after an edit.
        if (visit_child(*this, parent.at(i).first, stop_on_change)) return true;
    }
    return false;
}

bool StructuredVELKVisitor::visit_node(sc::ControlFlowNode& node) {
    return visit_child(*this, node, [](bool changed) { return changed; });
}

bool StructuredVELKVisitor::visit() {
    return visit_internal(builder_.subject().root());
}

bool NonStoppingStructuredVELKVisitor::visit_internal(sc::Sequence& parent) {
    // Answering false keeps visit_child going into a node's bodies after its hook. The argument is
    // computed before the call, so the short circuit skips no hook.
    auto collect = [this](bool changed) {
        applied_ = applied_ || changed;
        return false;
    };
    collect(accept(parent));
    for (std::size_t i = 0; i < parent.size(); ++i) {
        visit_child(*this, parent.at(i).first, collect);
    }
    return false;
}

bool NonStoppingStructuredVELKVisitor::visit() {
    visit_internal(builder_.subject().root());
    return applied_;
}

bool ActualStructuredVELKVisitor::visit(sc::Sequence& node) {
    for (std::size_t i = 0; i < node.size(); ++i) dispatch(node.at(i).first);
    return true;
}

bool ActualStructuredVELKVisitor::visit(sc::IfElse& node) {
    // The case body's static type selects visit(Sequence&), so an override of it sees cases as
    // well as nested sequences.
    for (std::size_t i = 0; i < node.size(); ++i) visit(node.at(i).first);
    return true;
}

bool ActualStructuredVELKVisitor::handleStructuredLoop(sc::StructuredLoop& loop) {
    return visit(loop.root());
}

// Goes to the body directly, so overriding handleStructuredLoop affects For and Map but not While.
bool ActualStructuredVELKVisitor::visit(sc::While& node) {
    return visit(node.root());
}

// Each cast gives the node its concrete static type, which picks the matching overload; passing
// node itself would choose visit(ControlFlowNode&) and recurse into dispatch forever.
bool ActualStructuredVELKVisitor::dispatch(sc::ControlFlowNode& node) {
    if (auto* block = dynamic_cast<sc::Block*>(&node)) return visit(*block);
    if (auto* sequence = dynamic_cast<sc::Sequence*>(&node)) return visit(*sequence);
    if (auto* if_else = dynamic_cast<sc::IfElse*>(&node)) return visit(*if_else);
    if (auto* for_loop = dynamic_cast<sc::For*>(&node)) return visit(*for_loop);
    if (auto* map = dynamic_cast<sc::Map*>(&node)) return visit(*map);
    if (auto* while_loop = dynamic_cast<sc::While*>(&node)) return visit(*while_loop);
    if (auto* continue_node = dynamic_cast<sc::Continue*>(&node)) return visit(*continue_node);
    if (auto* break_node = dynamic_cast<sc::Break*>(&node)) return visit(*break_node);
    if (auto* return_node = dynamic_cast<sc::Return*>(&node)) return visit(*return_node);
    return false;
}

}  // namespace visitor
}  // namespace velk
