// The fixed pipelines the module runs. Each factory builds a new pipeline of new passes.

#include <memory>

#include "passes/allocation_management.h"
#include "passes/block_fusion.h"
#include "passes/block_hoisting.h"
#include "passes/block_sorting_pass.h"
#include "passes/byte_reference_elimination.h"
#include "passes/condition_elimination.h"
#include "passes/constant_propagation.h"
#include "passes/dead_cfg_elimination.h"
#include "passes/dead_data_elimination.h"
#include "passes/dead_reference_elimination.h"
#include "passes/expansion.h"
#include "passes/for2map_pass.h"
#include "passes/pipeline.h"
#include "passes/reference_propagation.h"
#include "passes/sequence_fusion.h"
#include "passes/symbol_evolution.h"
#include "passes/symbol_propagation.h"
#include "passes/tasklet_fusion.h"
#include "passes/trivial_reference_conversion.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

// BlockFusion runs until it stops applying before TaskletFusion gets its first turn. If any of the
// three applied, the sweep starts again at BlockFusion, so an opening made by a later pass is
// still picked up.
Pipeline Pipeline::dataflow_simplification() {
    Pipeline pipeline("DataflowSimplification");
    // VisitorPass adapts a visitor class to the Pass interface; SequenceFusion below is a Pass
    // itself and is registered bare.
    pipeline.register_pass(std::make_unique<VisitorPass<BlockFusion>>());
    pipeline.register_pass(std::make_unique<VisitorPass<TaskletFusion>>());
    pipeline.register_pass(std::make_unique<SequenceFusion>());
    // The passes are held by unique_ptr, so a Pipeline can only be moved; returning it hands them
    // to the caller.
    return pipeline;
}

// Even a single member is run once more after it settles: two changes cost four runs, namely two
// that apply, one that does not, and one in the closing sweep.
Pipeline Pipeline::symbolic_simplification() {
    Pipeline pipeline("SymbolicSimplification");
    pipeline.register_pass(std::make_unique<SymbolPropagation>());
    return pipeline;
}

Pipeline Pipeline::dead_code_elimination() {
    Pipeline pipeline("DeadCodeElimination");
    pipeline.register_pass(std::make_unique<DeadCFGElimination>());
    pipeline.register_pass(std::make_unique<SequenceFusion>());
    return pipeline;
}

// Sweeps have no limit, so no member may undo another's work: two that did would both report a
// change in every sweep and the run would never end.
Pipeline Pipeline::expression_combine() {
    Pipeline pipeline("ExpressionCombine");
    pipeline.register_pass(std::make_unique<SymbolPropagation>());
    pipeline.register_pass(std::make_unique<ConstantPropagation>());
    pipeline.register_pass(std::make_unique<DeadDataElimination>());
    pipeline.register_pass(std::make_unique<SymbolEvolution>());
    pipeline.register_pass(std::make_unique<VisitorPass<TaskletFusion>>());
    return pipeline;
}

// DeadReferenceElimination starts only once ReferencePropagation has stopped applying, and gets
// another turn in the next sweep if a later member changed something.
Pipeline Pipeline::memlet_combine() {
    Pipeline pipeline("MemletCombine");
    pipeline.register_pass(std::make_unique<ReferencePropagation>());
    pipeline.register_pass(std::make_unique<DeadReferenceElimination>());
    pipeline.register_pass(std::make_unique<ByteReferenceElimination>());
    pipeline.register_pass(std::make_unique<VisitorPass<TrivialReferenceConversion>>());
    return pipeline;
}

Pipeline Pipeline::controlflow_simplification() {
    Pipeline pipeline("ControlFlowSimplification");
    pipeline.register_pass(std::make_unique<DeadCFGElimination>());
    pipeline.register_pass(std::make_unique<VisitorPass<BlockFusion>>());
    pipeline.register_pass(std::make_unique<SequenceFusion>());
    pipeline.register_pass(std::make_unique<VisitorPass<ConditionElimination>>());
    return pipeline;
}

// For2MapPass has converted what it can before the clean-up starts; when the clean-up changes
// something, the next sweep tries the conversion again.
Pipeline Pipeline::data_parallelism() {
    Pipeline pipeline("DataParallelism");
    pipeline.register_pass(std::make_unique<For2MapPass>());
    pipeline.register_pass(std::make_unique<SymbolPropagation>());
    pipeline.register_pass(std::make_unique<DeadDataElimination>());
    return pipeline;
}

Pipeline Pipeline::memory() {
    Pipeline pipeline("Memory");
    pipeline.register_pass(std::make_unique<VisitorPass<AllocationManagement>>());
    return pipeline;
}

Pipeline Pipeline::expansion() {
    Pipeline pipeline("Expansion");
    pipeline.register_pass(std::make_unique<VisitorPass<Expansion>>());
    return pipeline;
}

// Sorting comes after hoisting so that it orders the hoisted blocks too. It has to report no
// change on blocks already in order, or the run would not end.
Pipeline code_motion() {
    Pipeline pipeline("CodeMotion");
    pipeline.register_pass(std::make_unique<VisitorPass<BlockHoisting>>());
    pipeline.register_pass(std::make_unique<BlockSortingPass>());
    return pipeline;
}

}  // namespace passes
}  // namespace velk
