#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "ir/exceptions.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_velk.h"
#include "support/expect_error.h"
#include "support/forced_condition.h"

namespace velk::test_support {

namespace sc = structured_control_flow;

// A structured function whose container table tests fill directly.
class TreeFunction : public StructuredVELK {
public:
    explicit TreeFunction(const FunctionType& type = FunctionType_CPU)
        : StructuredVELK("f", type) {}
    explicit TreeFunction(const types::IType& return_type)
        : StructuredVELK("f", FunctionType_CPU, return_type) {}

    void add_container(const std::string& name, const types::IType& type) {
        containers_[name] = type.clone();
    }
};

// Reaches the lists that only the builder edits, so that tests can also make trees the builder
// never would (a child without its transition, a case without its condition).
struct SequenceLists : sc::Sequence {
    static auto& children(sc::Sequence& s) { return s.*(&SequenceLists::children_); }
    static auto& transitions(sc::Sequence& s) { return s.*(&SequenceLists::transitions_); }
};

struct IfElseLists : sc::IfElse {
    static auto& cases(sc::IfElse& n) { return n.*(&IfElseLists::cases_); }
    static auto& conditions(sc::IfElse& n) { return n.*(&IfElseLists::conditions_); }
};

// Appends node with a transition, linking a block's graph as the builder does.
template <class Node>
Node& append(sc::Sequence& parent, std::unique_ptr<Node> node,
             const sc::Assignments& assignments = {}) {
    Node& added = *node;
    SequenceLists::children(parent).push_back(std::move(node));
    SequenceLists::transitions(parent).push_back(
        std::make_unique<sc::Transition>(0, DebugInfo(), parent, assignments));
    if constexpr (std::is_same_v<Node, sc::Block>) added.dataflow().set_parent(&added);
    return added;
}

inline sc::Sequence& add_case(sc::IfElse& if_else, const symbolic::Condition& condition) {
    IfElseLists::cases(if_else).push_back(std::make_unique<sc::Sequence>(0, DebugInfo()));
    IfElseLists::conditions(if_else).push_back(condition);
    return *IfElseLists::cases(if_else).back();
}

}  // namespace velk::test_support
