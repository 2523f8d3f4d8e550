#pragma once

// The maps of a function returned by the tuning service. A map lets its iterations run in any
// order and at once (OpenMP threads, vector lanes), so a map the reply makes of a loop that
// carries a value from one iteration to the next (y(i) = y(i - 1) + x(i)) computes something
// else, or races. Each map is held to what the loop scheduler asks of a for loop before it
// makes it a map (For2MapPass::can_be_applied), in a copy of the user's whole function with
// the reply in place of the nest and its maps for loops again: the cut-out alone shows neither
// the views and aliases of its containers made outside it (z = &y[1] makes z(i) = y(i) + x(i)
// a recurrence) nor what is read after it.
// Tests: RemoteTuningTest.RepliesMayOnlyHoldMapsTheLoopSchedulerWouldMake
// (tests/remote/remote_tuning_test.cpp), the rows "recurrence returned as a map" and "map over
// a view's recurrence" of tests/python/test_schedule.py.

#include <string>

namespace velk {
class StructuredVELK;

namespace passes::rpc {

struct NestPlace;

// "" when every map of reply runs iterations shown independent, else the reason. Costs a copy
// of the user's function only when reply holds a map.
std::string map_refusal(const NestPlace& place, const StructuredVELK& reply);

}  // namespace passes::rpc
}  // namespace velk
