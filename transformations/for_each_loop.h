#pragma once

// Every loop below a node, the node included, each before the loops inside it: through
// sequences, if/else branches and while bodies.

#include <cstddef>

#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"

namespace velk::transformations {

template <typename Visit>
void for_each_loop(structured_control_flow::ControlFlowNode& node, Visit&& visit) {
    namespace scf = structured_control_flow;
    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        visit(*loop);
        for_each_loop(loop->root(), visit);
    } else if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) for_each_loop(sequence->at(i).first, visit);
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) for_each_loop(if_else->at(i).first, visit);
    } else if (auto* while_loop = dynamic_cast<scf::While*>(&node)) {
        for_each_loop(while_loop->root(), visit);
    }
}

}  // namespace velk::transformations
