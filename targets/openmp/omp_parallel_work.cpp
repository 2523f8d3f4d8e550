#include "targets/openmp/omp_parallel_work.h"

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "ir/structured_control_flow/block.h"
#include "ir/structured_control_flow/map.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "symbolic/special_functions.h"

namespace velk::omp {

namespace scf = structured_control_flow;

namespace {

// The iterations of a unit-step loop, over the symbols around it; negative when none runs,
// which only makes the estimate smaller. Empty for any other loop.
symbolic::Expression iterations(scf::StructuredLoop& loop,
                                analysis::AnalysisManager& analysis_manager) {
    const symbolic::Expression stride = analysis::LoopAnalysis::stride(&loop);
    if (stride.is_null() || !symbolic::eq(stride, symbolic::one())) return {};
    const symbolic::Expression bound = analysis::LoopAnalysis::canonical_bound(
        &loop, analysis_manager.get<analysis::AssumptionsAnalysis>());
    if (bound.is_null()) return {};
    return symbolic::sub(bound, loop.init());
}

// The work of an iteration of the loop, where it depends on the loop's variable (a triangle),
// taken with the variable in the middle of its range: the average for a work linear in it.
symbolic::Expression average_iteration(const symbolic::Expression& work,
                                       scf::StructuredLoop& loop,
                                       const symbolic::Expression& count) {
    const symbolic::Expression middle = symbolic::div(
        symbolic::add(loop.init(), symbolic::add(loop.init(), count)), symbolic::integer(2));
    return symbolic::subs(work, loop.indvar(), middle);
}

// Operations plus iterations of one run of the sequence. Inner loops count with their own
// bounds, so the variables of loops around the map stay symbols: the flop analysis puts the
// middle of their range there, which makes a triangular nest's row at the top look as small
// as the average one, and the map would never get threads where it has most work.
symbolic::Expression sequence_work(scf::Sequence& sequence,
                                   analysis::AnalysisManager& analysis_manager) {
    auto& flop = analysis_manager.get<analysis::FlopAnalysis>();
    symbolic::Expression sum = symbolic::zero();
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        scf::ControlFlowNode& child = sequence.at(k).first;
        symbolic::Expression work;
        if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&child)) {
            const symbolic::Expression count = iterations(*loop, analysis_manager);
            const symbolic::Expression body = sequence_work(loop->root(), analysis_manager);
            // An inner loop's variable has no value where the map starts.
            if (!count.is_null() && !body.is_null()) {
                work = symbolic::mul(
                    count, symbolic::add(symbolic::one(), average_iteration(body, *loop, count)));
            }
        } else {
            work = analysis::FlopAnalysis::get_if_valid_for_codegen(flop.get(&child));
        }
        if (work.is_null()) return {};
        sum = symbolic::add(sum, work);
    }
    return sum;
}

}  // namespace

symbolic::Expression parallel_work(scf::Map& map, analysis::AnalysisManager& analysis_manager) {
    const symbolic::Expression count = iterations(map, analysis_manager);
    if (count.is_null()) return {};
    const symbolic::Expression body = sequence_work(map.root(), analysis_manager);
    if (body.is_null()) return {};
    return symbolic::expand(symbolic::mul(
        count, symbolic::add(symbolic::one(), average_iteration(body, map, count))));
}

bool uneven_iterations(scf::Map& map, analysis::AnalysisManager& analysis_manager) {
    const symbolic::Expression body = sequence_work(map.root(), analysis_manager);
    return !body.is_null() && symbolic::uses(body, map.indvar());
}

bool too_little_work(const symbolic::Expression& work) {
    if (work.is_null() || !symcore::is_a<symcore::Integer>(*work)) return false;
    return symbolic::is_true(symbolic::Lt(work, symbolic::integer(kMinParallelWork)));
}

}  // namespace velk::omp
