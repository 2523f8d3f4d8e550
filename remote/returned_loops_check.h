#pragma once

// The loops of a function returned by the tuning service are judged by their headers only: the
// ranges its accesses are checked against come from each loop's start and condition. That holds
// only when every loop really runs from its start to its bound, so a loop is refused when its
// body writes what its header reads (its own variable among them), when it does not step by a
// constant towards a bound of its condition, and when its variable cannot hold every value it
// takes: its start, its bounds and the first value past the last iteration (an Int8 variable
// below n = 200 wraps at 127 and never ends). A loop with the header of one of the nest's, over
// symbols neither writes besides the loops' variables, runs as the nest's loop runs and is
// taken as it stands (a bound n/2 that cannot be bounded). While loops, which have no such
// header, are refused (test_schedule.py: "test_remote_tuning_refuses_a_reply_escaping_its_nest").
// Every operand of a min or max in the reply (indices, transitions, conditions, headers) must be
// shown within Int64 over those ranges: C wraps it around where the ranges do not. So must the
// parts of indices and of headers that C computes in 32 bits (a product of Int32 values) fit
// them. Memlets and loops that are the nest's own compute as the nest does and are left out.

#include <set>
#include <string>

namespace velk {
class StructuredVELK;
namespace data_flow {
class Memlet;
}

namespace passes::rpc {

struct CutoutSummary;

// "" when every loop of reply keeps to its header, else the reason. Integer scalars of the
// cut-out that reply never writes range over their types; one of 64 bits or more is taken to
// stay 2^32 inside its type's range, as no size comes near it (the system's own tiling steps
// past its bound in the same way).
// nest_formed are the memlets of reply that are the nest's own (returned_function_check.h),
// whose indices are taken as the nest computes them.
std::string loop_refusal(StructuredVELK& reply, const CutoutSummary& cutout,
                         const std::set<const data_flow::Memlet*>& nest_formed);

}  // namespace passes::rpc
}  // namespace velk
