#pragma once

// Where the accesses of a function run: for each access node, the conditions of the loops (a
// loop's condition at its start: it runs) and of the branches around it. A reply's access must
// run only where one of the nest's accesses of that container runs: a write of y(n - 1) after
// the nest's loop runs also when n = 0, where the nest writes nothing
// (returned_function_check.h).

#include <functional>
#include <string>
#include <vector>

#include "symbolic/symbolic.h"

namespace velk {
namespace structured_control_flow {
class ControlFlowNode;
}

namespace passes::rpc {

using Conjunction = std::vector<symbolic::Condition>;

struct Reach {
    std::string container;
    bool written;
    Conjunction conditions;
};

// Every access node below node of a container wanted gives.
std::vector<Reach> reached_accesses(const structured_control_flow::ControlFlowNode& node,
                                    const std::function<bool(const std::string&)>& wanted);

// Whether every condition of nest holds wherever all of reply's hold, for every value of the
// symbols; comparisons a < b and a <= b are compared by their margins.
bool reaches_within(const Conjunction& reply, const Conjunction& nest);

// Whether a <= b for every value of the symbols; false when that cannot be shown.
bool at_most(const symbolic::Expression& a, const symbolic::Expression& b);

}  // namespace passes::rpc
}  // namespace velk
