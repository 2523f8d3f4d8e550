#include "targets/openmp/omp_parallel_work.h"

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "ir/structured_control_flow/map.h"

namespace velk::omp {

namespace scf = structured_control_flow;

symbolic::Expression parallel_work(scf::Map& map, analysis::AnalysisManager& analysis_manager) {
    const symbolic::Expression flop = analysis::FlopAnalysis::get_if_valid_for_codegen(
        analysis_manager.get<analysis::FlopAnalysis>().get(&map));
    if (flop.is_null()) return {};
    const symbolic::Expression stride = analysis::LoopAnalysis::stride(&map);
    if (stride.is_null() || !symbolic::eq(stride, symbolic::one())) return {};
    const symbolic::Expression bound = analysis::LoopAnalysis::canonical_bound(
        &map, analysis_manager.get<analysis::AssumptionsAnalysis>());
    if (bound.is_null()) return {};
    // The iterations of a unit-step loop; negative when none runs, which only makes it smaller.
    const symbolic::Expression iterations = symbolic::sub(bound, map.init());
    return symbolic::expand(symbolic::add(flop, iterations));
}

bool too_little_work(const symbolic::Expression& work) {
    if (work.is_null() || !symcore::is_a<symcore::Integer>(*work)) return false;
    return symbolic::is_true(symbolic::Lt(work, symbolic::integer(kMinParallelWork)));
}

}  // namespace velk::omp
