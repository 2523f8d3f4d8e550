#include "passes/perfect_loop_distribution.h"

#include "transformations/loop_distribute.h"

namespace velk::passes::normalization {

namespace scf = structured_control_flow;

PerfectLoopDistribution::PerfectLoopDistribution(builder::StructuredVELKBuilder& builder,
                                                 analysis::AnalysisManager& analysis_manager)
    : StructuredVELKVisitor(builder, analysis_manager) {}

bool PerfectLoopDistribution::can_be_applied(scf::StructuredLoop& loop) {
    scf::Sequence& body = loop.root();
    if (body.size() == 1) return false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        scf::ControlFlowNode& child = body.at(i).first;
        if (dynamic_cast<scf::Block*>(&child)) continue;
        if (!dynamic_cast<scf::StructuredLoop*>(&child)) return false;
        transformations::LoopDistribute distribute(loop);
        return distribute.can_be_applied(builder_, analysis_manager_);
    }
    return false;
}

void PerfectLoopDistribution::apply(scf::StructuredLoop& loop) {
    transformations::LoopDistribute distribute(loop);
    distribute.apply(builder_, analysis_manager_);
}

bool PerfectLoopDistribution::accept(scf::For& loop) {
    if (!can_be_applied(loop)) return false;
    apply(loop);
    return true;
}

bool PerfectLoopDistribution::accept(scf::Map& loop) {
    if (!can_be_applied(loop)) return false;
    apply(loop);
    return true;
}

}  // namespace velk::passes::normalization
