#pragma once

// The maps of a function returned by the tuning service. A map lets its iterations run in any
// order and at once (OpenMP threads, vector lanes), so a map the reply makes of a loop that
// carries a value from one iteration to the next (y(i) = y(i - 1) + x(i)) computes something
// else, or races. Each map is held to what the loop scheduler asks of a for loop before it
// makes it a map (For2MapPass::can_be_applied, on a copy with the map a for loop again); and
// since the reply is judged without the user's statements after the nest, a scalar the map
// writes must not be read after the nest.
// Tests: RemoteTuningTest.RepliesMayOnlyHoldMapsTheLoopSchedulerWouldMake
// (tests/remote/remote_tuning_test.cpp), the row "recurrence returned as a map" of
// tests/python/test_schedule.py.

#include <functional>
#include <string>

namespace velk {
class StructuredVELK;

namespace passes::rpc {

struct CutoutSummary;

// "" when every map of reply runs iterations shown independent, else the reason.
// read_after_nest tells whether a value the nest leaves in a scalar of the cut-out can be read
// after the nest in the user's function.
// user is the function the nest was cut out of, where its pointers were set.
std::string map_refusal(const StructuredVELK& reply, const CutoutSummary& cutout,
                        const std::function<bool(const std::string&)>& read_after_nest,
                        const StructuredVELK& user);

}  // namespace passes::rpc
}  // namespace velk
