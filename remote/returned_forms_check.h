#pragma once

// The forms a function returned by the tuning service may hold. A reply is spliced in only if
// every element of it is one of the forms below, the forms the system's own rewrites of a nest
// produce (tiling, interchange, distribution, loops made maps, local storage); anything else
// is refused with a message naming it, so a form nobody thought of is refused too:
// - control flow: sequences, blocks, for loops, if/else, breaks and continues (the jump check
//   decides where they may stand) and maps of a schedule type the target runs, asking for no
//   thread count but a constant from 1 to 1024 and an OpenMP schedule the emitter knows;
// - data flow: tasklets; access nodes of containers the reply holds, each memlet to or from a
//   tasklet an element access in the container's own type, one index per dimension down to a
//   scalar (a pointer or an array of arrays of scalars, or a scalar without index); constant
//   scalars feeding a tasklet; library nodes only as the nest itself holds them, with the same
//   parameters and the same memlets (connectors, containers, indices and base types).
// Reference and dereference memlets, structures, memlets through other base types and library
// nodes of other kinds or shapes are refused. Ranges, loops and maps are then judged by
// returned_function_check.h, returned_loops_check.h and returned_maps_check.h.
// Tests: the hostile replies of tests/python/test_tuning_replies.py, each refused by name and the
// user's function run in a child process between guard elements, and
// RemoteTuningTest.RepliesEscapingTheirNestAreRefused (tests/remote/remote_tuning_test.cpp).

#include <set>
#include <string>

namespace velk {
class StructuredVELK;

namespace structured_control_flow {
class ControlFlowNode;
}
namespace types {
class IType;
}

namespace passes::rpc {

// The type a container of a cut-out or reply stands for: a scalar region argument travels as a
// reference to its declared type.
const types::IType& declared(const types::IType& type);

// Each library node of the subtree as its text: its kind, parameters and memlets.
std::multiset<std::string> library_node_shapes(const structured_control_flow::ControlFlowNode& node);

// "" when every element of reply has one of the forms above, else the reason. schedules are
// the names of the map schedule types the target runs; nest_library_nodes the shapes the nest
// holds.
std::string form_refusal(const StructuredVELK& reply, const std::set<std::string>& schedules,
                         const std::multiset<std::string>& nest_library_nodes);

// The schedule types a map of a reply may have for the target ("sequential", "openmp").
std::set<std::string> schedules_for_target(const std::string& target);

}  // namespace passes::rpc
}  // namespace velk
