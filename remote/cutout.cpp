#include "remote/cutout.h"

#include "analysis/analysis_manager.h"
#include "analysis/scope_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/sequence.h"
#include "remote/cutout_serializer.h"

namespace velk::util {

namespace scf = structured_control_flow;

std::unique_ptr<StructuredVELK> cutout(builder::StructuredVELKBuilder& builder,
                                       analysis::AnalysisManager& analysis_manager,
                                       scf::ControlFlowNode& node) {
    auto& scopes = analysis_manager.get<analysis::ScopeAnalysis>();
    auto* region = dynamic_cast<scf::Sequence*>(&node);
    if (region == nullptr) {
        auto* parent = dynamic_cast<scf::Sequence*>(scopes.parent_scope(&node));
        if (parent == nullptr) throw InvalidVELKException("StructuredVELKBuilder: Parent not found");
        const int index = parent->index(node);
        if (index < 0) throw InvalidVELKException("StructuredVELKBuilder: Child not found");
        region = &builder.add_sequence_before(*parent, node, {}, DebugInfo());
        builder.move_child(*parent, static_cast<std::size_t>(index) + 1, *region);
        analysis_manager.invalidate_all();
    }
    serializer::json document =
        serializer::CutoutSerializer().serialize(builder.subject(), &analysis_manager, region);
    return serializer::JSONSerializer().deserialize(document);
}

}  // namespace velk::util
