/*
 * Makes a standalone function out of a node by writing the node's Sequence as a JSON document and
 * reading that document back.
 */
#include "remote/cutout.h"

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/structured_control_flow/sequence.h"
#include "remote/cutout_serializer.h"

namespace velk::util {

namespace scf = structured_control_flow;

std::unique_ptr<StructuredVELK> cutout(builder::StructuredVELKBuilder& builder,
                                       analysis::AnalysisManager& analysis_manager,
                                       scf::ControlFlowNode& node) {
    scf::Sequence* region = dynamic_cast<scf::Sequence*>(&node);
    if (region == nullptr) {
        region = &wrap(builder, node);
        // Wrapping changed the tree, and the serializer below asks this manager for users and
        // region arguments, so results cached before the wrap must go first.
        analysis_manager.invalidate_all();
    }
    serializer::json document = cutout_document(builder, analysis_manager, *region);
    return serializer::JSONSerializer().deserialize(document);
}

nlohmann::json cutout_document(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager, scf::Sequence& region) {
    return serializer::CutoutSerializer().serialize(builder.subject(), &analysis_manager, &region);
}

scf::Sequence& wrap(builder::StructuredVELKBuilder& builder, scf::ControlFlowNode& node) {
    if (auto* region = dynamic_cast<scf::Sequence*>(&node)) return *region;
    scf::Sequence& parent = builder.parent(node);
    const int index = parent.index(node);
    if (index < 0) throw InvalidVELKException("StructuredVELKBuilder: Child not found");
    // The new Sequence takes the place of node and pushes it one further: with node at 2, region
    // lands at 2 and node is moved in from 3. The signed index is checked before the cast, which
    // would turn -1 into a huge position.
    scf::Sequence& region = builder.add_sequence_before(parent, node, {}, DebugInfo());
    builder.move_child(parent, static_cast<std::size_t>(index) + 1, region);
    return region;
}

}  // namespace velk::util
