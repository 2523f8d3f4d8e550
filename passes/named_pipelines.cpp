// The fixed pipelines the module runs. Each factory builds a new pipeline of new passes.

#include <memory>

#include "passes/expansion.h"
#include "passes/pipeline.h"
#include "passes/visitor_pass.h"

namespace velk {
namespace passes {

Pipeline Pipeline::expansion() {
    Pipeline pipeline("Expansion");
    pipeline.register_pass(std::make_unique<VisitorPass<Expansion>>());
    return pipeline;
}

}  // namespace passes
}  // namespace velk
