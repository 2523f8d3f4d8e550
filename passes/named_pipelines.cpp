// The fixed pipelines the module runs. Each factory builds a new pipeline of new passes.

#include <memory>

#include "passes/dead_cfg_elimination.h"
#include "passes/dead_data_elimination.h"
#include "passes/expansion.h"
#include "passes/for2map_pass.h"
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

Pipeline Pipeline::data_parallelism() {
    Pipeline pipeline("DataParallelism");
    pipeline.register_pass(std::make_unique<For2MapPass>());
    pipeline.register_pass(std::make_unique<SymbolPropagation>());
    pipeline.register_pass(std::make_unique<DeadDataElimination>());
    return pipeline;
}

}  // namespace passes
}  // namespace velk
