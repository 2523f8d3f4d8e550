/*
 * Visits a control-flow tree level by level through a queue of node pointers, handing each node to
 * the callback and then queueing what lies directly below it as the callback left it.
 */
#include "passes/control_flow_walk.h"

#include <deque>

#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;

void walk_breadth_first(scf::Sequence& root,
                        const std::function<void(scf::ControlFlowNode&)>& handle) {
    std::deque<scf::ControlFlowNode*> queue{&root};
    while (!queue.empty()) {
        scf::ControlFlowNode* node = queue.front();
        queue.pop_front();
        handle(*node);
        if (auto* sequence = dynamic_cast<scf::Sequence*>(node)) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                // Only the child is queued; a handler that needs the transition after it must take
                // it from the sequence.
                queue.push_back(&sequence->at(i).first);
            }
        } else if (auto* if_else = dynamic_cast<scf::IfElse*>(node)) {
            for (std::size_t i = 0; i < if_else->size(); ++i) {
                queue.push_back(&if_else->at(i).first);
            }
        } else if (auto* while_loop = dynamic_cast<scf::While*>(node)) {
            queue.push_back(&while_loop->root());
        } else if (auto* loop = dynamic_cast<scf::StructuredLoop*>(node)) {
            // A node that matches none of these branches, such as a block, is a leaf and queues
            // nothing.
            queue.push_back(&loop->root());
        }
    }
}

}  // namespace passes
}  // namespace velk
