#pragma once

#include <memory>
#include <string>

#include "analysis/loop_fixture.h"
#include "ir/data_flow/library_node.h"
#include "ir/structured_control_flow/map.h"

// Loop nests for the scheduler tests, on the analysis fixture's containers.
namespace velk::test_support {

// A library node whose side-effect flag the test chooses; it makes an outermost For or While
// that reaches it a nest with side effects.
class EffectNode : public data_flow::LibraryNode {
public:
    EffectNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
               data_flow::DataFlowGraph& parent, bool side_effect)
        : LibraryNode(element_id, debug_info, vertex, parent,
                      data_flow::LibraryNodeCode("TestEffect"), {}, {}, side_effect,
                      data_flow::ImplementationType_NONE) {}

    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override {
        return std::make_unique<EffectNode>(element_id, debug_info(), vertex, parent,
                                            side_effect());
    }
};

struct SchedulerFixture : LoopFixture {
    analysis::AnalysisManager manager{function};

    SchedulerFixture() {
        for (const char* name : {"i2", "j2", "k2"}) builder.add_container(name, i64());
    }

    void effect(scf::Sequence& parent) {
        scf::Block& block = builder.add_block(parent);
        builder.add_library_node<EffectNode>(block, DebugInfo(), true);
    }
    // A map of the given schedule over indvar < N, with A[indvar] = x in its body.
    scf::Map& map_of(scf::Sequence& parent, const std::string& indvar,
                     const std::string& schedule = "SEQUENTIAL") {
        scf::Map& result =
            builder.add_map(parent, s(indvar), lt(indvar, "N"), n(0), symbolic::parse(indvar + " + 1"),
                            scf::ScheduleType(schedule));
        copy(result.root(), "A[" + indvar + "]", "x");
        return result;
    }
    static std::string schedule_of(const scf::Map& map) { return map.schedule_type().value(); }
};

}  // namespace velk::test_support
