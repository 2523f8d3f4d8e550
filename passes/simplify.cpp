/*
 * Runs a fixed list of passes and pipelines over one builder and one analysis manager. The pass
 * objects are local to the call, and three lambdas drive them: one for a single pass, one for a
 * pipeline and one that reruns a pass until it reports no change. Each run is reported to the
 * observer under the current step number, so the number has to be set before the run it labels.
 */
#include "passes/simplify.h"

#include "passes/common_assignment_elimination.h"
#include "passes/condition_elimination.h"
#include "passes/constant_propagation.h"
#include "passes/dead_data_elimination.h"
#include "passes/dot_expansion.h"
#include "passes/for2map_pass.h"
#include "passes/iterator_to_indvar.h"
#include "passes/loop_normalization.h"
#include "passes/pipeline.h"
#include "passes/symbol_promotion.h"
#include "passes/symbol_propagation.h"
#include "passes/type_minimization.h"
#include "passes/visitor_pass.h"
#include "passes/while_to_for_conversion.h"

namespace velk {
namespace passes {

void simplify(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager& analysis_manager,
              const SimplifyObserver& observer) {
    // One object per pass and pipeline, used again wherever its name recurs.
    VisitorPass<DotExpansion> dot_expansion;
    SymbolPromotion symbol_promotion;
    DeadDataElimination dead_data_elimination;
    CommonAssignmentElimination common_assignment_elimination;
    ConstantPropagation constant_propagation;
    WhileToForConversion while_to_for;
    SymbolPropagation symbol_propagation;
    VisitorPass<ConditionElimination> condition_elimination;
    VisitorPass<LoopNormalization> loop_normalization;
    VisitorPass<IteratorToIndvar> iterator_to_indvar;
    VisitorPass<TypeMinimization> type_minimization;
    For2MapPass for_to_map;
    Pipeline dataflow_simplification = Pipeline::dataflow_simplification();
    Pipeline symbolic_simplification = Pipeline::symbolic_simplification();
    Pipeline dead_code_elimination = Pipeline::dead_code_elimination();
    Pipeline memlet_combine = Pipeline::memlet_combine();
    Pipeline code_motion_pipeline = code_motion();

    // Captured by reference below, so an observer call carries the value last assigned; both runs
    // of step 17 are reported as 17.
    int step = 0;
    auto run = [&](Pass& pass) {
        const bool applied = pass.run(builder, analysis_manager, false);
        // The default observer is empty, and calling an empty std::function throws.
        if (observer) observer(step, pass, applied);
        return applied;
    };
    auto run_pipeline = [&](Pipeline& pipeline) {
        const bool applied = pipeline.run(builder, analysis_manager);
        if (observer) observer(step, pipeline, applied);
    };
    // The run that changes nothing is reported too: a pass that applies twice gives three observer
    // calls. The loop has no bound of its own, so a pass used here must come to report false.
    auto repeat = [&](Pass& pass) {
        while (run(pass)) {
        }
    };

    step = 1;  run(dot_expansion);
    step = 2;  run(symbol_promotion);
    step = 3;  run_pipeline(dataflow_simplification);
    step = 4;  run(dead_data_elimination);
    step = 5;  run_pipeline(dead_code_elimination);
    step = 6;  run_pipeline(symbolic_simplification);
    step = 7;  run(dead_data_elimination);
    step = 8;  run_pipeline(dead_code_elimination);
    step = 9;  repeat(common_assignment_elimination);
    step = 10; run(dead_data_elimination);
    step = 11; run_pipeline(dead_code_elimination);
    step = 12; run_pipeline(symbolic_simplification);
    step = 13; repeat(constant_propagation);
    // Comes before the first loop_normalization and before for_to_map, so a loop turned into a For
    // here can still be taken up by both.
    step = 14; run(while_to_for);
    step = 15; run(symbol_propagation);
    step = 16; repeat(condition_elimination);
    step = 17; run(loop_normalization); run(loop_normalization);
    step = 18; run(symbol_propagation);
    step = 19; run(dead_data_elimination);
    step = 20; run_pipeline(dead_code_elimination);
    step = 21; run_pipeline(memlet_combine);
    step = 22; run_pipeline(code_motion_pipeline);
    step = 23; run(iterator_to_indvar);
    step = 24; run(loop_normalization);
    step = 25; run(type_minimization); run(type_minimization);
    step = 26; run(symbol_propagation);
    step = 27; run_pipeline(dead_code_elimination);
    step = 28; run(dead_data_elimination);
    // The only run of for_to_map, after the last loop_normalization; steps 30 to 33 work on its
    // result.
    step = 29; run(for_to_map);
    step = 30; run_pipeline(code_motion_pipeline);
    step = 31; run(dead_data_elimination);
    step = 32; run_pipeline(dead_code_elimination);
    step = 33; run_pipeline(dataflow_simplification);
}

}  // namespace passes
}  // namespace velk
