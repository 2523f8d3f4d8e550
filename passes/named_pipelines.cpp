// The fixed pipelines the module runs. Each factory builds a new pipeline of new passes.

#include <memory>

#include "passes/allocation_management.h"
#include "passes/block_hoisting.h"
#include "passes/block_sorting_pass.h"
#include "passes/dead_cfg_elimination.h"
#include "passes/expansion.h"
#include "passes/pipeline.h"
#include "passes/sequence_fusion.h"
#include "passes/symbol_propagation.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

Pipeline Pipeline::expansion() {
    Pipeline pipeline("Expansion");
    pipeline.register_pass(std::make_unique<VisitorPass<Expansion>>());
    return pipeline;
}

Pipeline Pipeline::dead_code_elimination() {
    Pipeline pipeline("DeadCodeElimination");
    pipeline.register_pass(std::make_unique<DeadCFGElimination>());
    pipeline.register_pass(std::make_unique<SequenceFusion>());
    return pipeline;
}

Pipeline Pipeline::symbolic_simplification() {
    Pipeline pipeline("SymbolicSimplification");
    pipeline.register_pass(std::make_unique<SymbolPropagation>());
    return pipeline;
}

Pipeline Pipeline::memory() {
    Pipeline pipeline("Memory");
    pipeline.register_pass(std::make_unique<VisitorPass<AllocationManagement>>());
    return pipeline;
}

Pipeline code_motion() {
    Pipeline pipeline("CodeMotion");
    pipeline.register_pass(std::make_unique<VisitorPass<BlockHoisting>>());
    pipeline.register_pass(std::make_unique<BlockSortingPass>());
    return pipeline;
}

}  // namespace passes
}  // namespace velk
