#include "passes/expansion.h"

#include "analysis/analysis_manager.h"
#include "ir/data_flow/data_flow_graph.h"
#include "ir/data_flow/library_node.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;

Expansion::Expansion(builder::StructuredVELKBuilder& builder,
                     analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager), views_(builder.subject()) {}

void validate_before_lowering(StructuredVELK& function,
                              const std::function<bool(const data_flow::LibraryNode&)>& lowered) {
    struct Check : visitor::ActualStructuredVELKVisitor {
        using ActualStructuredVELKVisitor::visit;
        Check(const StructuredVELK& function,
              const std::function<bool(const data_flow::LibraryNode&)>& lowered)
            : function(function), lowered(lowered) {}
        bool visit(scf::Block& block) override {
            for (const data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
                if (lowered(*node)) node->validate(function);
            }
            return false;
        }
        const StructuredVELK& function;
        const std::function<bool(const data_flow::LibraryNode&)>& lowered;
    } check(function, lowered);
    check.visit(function.root());
}

bool Expansion::visit() {
    validate_before_lowering(builder_.subject(), [](const data_flow::LibraryNode& node) {
        return node.implementation_type() == data_flow::ImplementationType_NONE;
    });
    return StructuredVELKVisitor::visit();
}

bool Expansion::visit_internal(scf::Sequence& parent) {
    bool changed = false;
    std::size_t i = 0;
    while (i < parent.size()) {
        scf::ControlFlowNode& child = parent.at(i).first;
        if (auto* block = dynamic_cast<scf::Block*>(&child)) {
            if (accept(*block)) {
                // The next lowering must not see what this one's analyses said.
                analysis_manager_.invalidate_all();
                changed = true;
                continue;  // place i now holds the first of what the block became
            }
        } else if (auto* sequence = dynamic_cast<scf::Sequence*>(&child)) {
            changed |= visit_internal(*sequence);
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&child)) {
            for (std::size_t k = 0; k < if_else->size(); ++k) {
                changed |= visit_internal(if_else->at(k).first);
            }
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
            changed |= visit_internal(loop->root());
        } else if (auto* while_loop = dynamic_cast<scf::While*>(&child)) {
            changed |= visit_internal(while_loop->root());
        }
        ++i;
    }
    return changed;
}

bool Expansion::accept(scf::Block& block) {
    const auto unlowered = [](const data_flow::LibraryNode& node) {
        return node.implementation_type() == data_flow::ImplementationType_NONE;
    };
    const auto lower = [&](data_flow::LibraryNode& node) {
        // Nodes that lowerings create are checked here; the rest were checked up front.
        node.validate(builder_.subject());
        return node.expand(builder_, analysis_manager_);
    };
    // The first node to lower is found without gathering the whole graph: the nodes of a long
    // block lower one after another, and the block would be walked again for each.
    data_flow::LibraryNode* first = nullptr;
    for (data_flow::DataFlowNode& node : block.dataflow().nodes()) {
        auto* library_node = dynamic_cast<data_flow::LibraryNode*>(&node);
        if (library_node != nullptr && unlowered(*library_node)) {
            first = library_node;
            break;
        }
    }
    if (first == nullptr) return false;
    if (lower(*first)) return true;
    // A snapshot of the rest: once a node has lowered itself the graph is not looked at again.
    for (data_flow::LibraryNode* node : block.dataflow().library_nodes()) {
        if (node == first || !unlowered(*node)) continue;
        if (lower(*node)) return true;
    }
    return false;
}

}  // namespace passes
}  // namespace velk
