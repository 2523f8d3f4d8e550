#pragma once

// The emitter of a "CPU_PARALLEL" map: an OpenMP worksharing loop over the map's iterations.
//
//   // Map
//   [if((WORK) >= BAR)    when the work of one run is known only at run time
//   {]
//   #pragma omp parallel for schedule(KIND)[ num_threads(N)][ private(a, b)]
//   for(I = INIT;COND;I = UPDATE)
//   {
//       per private heap buffer: NAME = malloc(SIZE);
//           the body
//       per private heap buffer: free(NAME);
//   }
//   [}
//   else
//   {
//       the loop as written, with the same body
//   }]
//
// The static schedule deals iterations out one by one ("static, 1") when their work depends on
// the variable (omp_parallel_work.h). A map whose work may be too small for threads (omp_parallel_work.h) runs the plain loop
// then: a parallel region kept on one thread still costs, once per run, inside any outer loop
// (omp_map_dispatcher_test: "SmallRunsTakeTheSequentialCopy").
// Every container the body writes for itself (its locals, and scalar temporaries whatever
// else uses the name) is private, listed in ascending order. A private stack buffer is
// allocated once per thread, in a parallel region around the loop, never per iteration: alloca
// inside the loop grows the thread's stack until it overflows (omp_map_dispatcher_test:
// "StackBufferOncePerThread"). When the induction variable is read after the loop it gets the
// final value a sequential loop leaves (OpenMP otherwise keeps its value from before the loop).
// A map OpenMP cannot run (omp_loop_shape.h) is refused with std::runtime_error.

#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"

namespace velk::omp {

class OMPMapDispatcher : public codegen::NodeDispatcherOf<structured_control_flow::Map> {
public:
    using NodeDispatcherOf::NodeDispatcherOf;

    // Throws std::runtime_error "OpenMP cannot run map <id> in parallel: <reason>" and
    // "Unsupported OpenMP schedule type" for an "omp_schedule" other than 0, 1 and 2, before
    // writing anything.
    void dispatch_node(codegen::PrettyPrinter& main, codegen::PrettyPrinter& globals,
                       codegen::CodeSnippetFactory& snippets) override;

    // The map as a "CPU_PARALLEL" region, with its nest's summary when it is outermost and the
    // metric "flop" when its operation count can be printed.
    codegen::InstrumentationInfo instrumentation_info() const override;
};

// Registers the emitter under "CPU_PARALLEL" in the map-dispatcher registry (a name already
// registered keeps its factory).
void register_omp_plugin();

}  // namespace velk::omp
