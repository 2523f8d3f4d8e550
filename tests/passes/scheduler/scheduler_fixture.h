/*
 * Builds small loop programs for tests through the builder that the base fixture owns. A test
 * nests maps by passing the root of one as the parent of the next, then fills the bodies with an
 * effectful block or a two-operand statement. The helpers append to the sequence they are given,
 * so the order of calls is the order of execution. The analysis manager works on the same function
 * that the builder extends.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "analysis/loop_fixture.h"
#include "ir/data_flow/library_node.h"
#include "ir/data_flow/tasklet_code.h"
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

    // The node reports no symbols, which is why replace has nothing to rewrite.
    symbolic::SymbolSet symbols() const override { return {}; }
    void replace(symbolic::Expression, symbolic::Expression) override {}
    std::unique_ptr<data_flow::DataFlowNode> clone(std::uint64_t element_id, graph::Vertex vertex,
                                                   data_flow::DataFlowGraph& parent) const override {
        // The copy takes over the side-effect flag, so a cloned nest is judged like its source;
        // only the id, vertex and parent graph are new.
        return std::make_unique<EffectNode>(element_id, debug_info(), vertex, parent,
                                            side_effect());
    }
};

struct SchedulerFixture : LoopFixture {
    // Initialised from the base's function, which exists by then because base classes are
    // constructed before members.
    analysis::AnalysisManager manager{function};

    SchedulerFixture() {
        for (const char* name : {"i2", "j2", "k2"}) builder.add_container(name, i64());
    }

    void effect(scf::Sequence& parent) {
        scf::Block& block = builder.add_block(parent);
        // The trailing true becomes the node's side_effect argument; the builder supplies the
        // arguments before it.
        builder.add_library_node<EffectNode>(block, DebugInfo(), true);
    }
    // A map of the given schedule over indvar < N, with A[indvar] = x in its body.
    scf::Map& map_of(scf::Sequence& parent, const std::string& indvar,
                     const std::string& schedule = "SEQUENTIAL") {
        // No container is created for indvar here, so it has to name one that exists already, such
        // as i2 from the constructor.
        scf::Map& result =
            builder.add_map(parent, s(indvar), lt(indvar, "N"), n(0), symbolic::parse(indvar + " + 1"),
                            scf::ScheduleType(schedule));
        copy(result.root(), "A[" + indvar + "]", "x");
        return result;
    }
    static std::string schedule_of(const scf::Map& map) { return map.schedule_type().value(); }

    // dst = a op b, each operand a container or an element "A[...]".
    void binary(scf::Sequence& parent, const std::string& dst, data_flow::TaskletCode code,
                const std::string& a, const std::string& b) {
        scf::Block& block = builder.add_block(parent);
        // The connector names must match those of the memlets below. Operand a goes to _in1 and b
        // to _in2, which matters for codes that do not commute.
        auto& tasklet = builder.add_tasklet(block, code, "_out", {"_in1", "_in2"});
        // Splits an operand at its first bracket and drops the last character as the closing one:
        // "A[i + 1]" gives A with the subset {i + 1}, while "x" gives x with an empty subset. The
        // bracketed text is parsed as one expression, so an element has a single index.
        const auto operand = [](const std::string& text) -> std::pair<std::string, symbolic::Subset> {
            const auto bracket = text.find('[');
            if (bracket == std::string::npos) return {text, {}};
            return {text.substr(0, bracket),
                    {symbolic::parse(text.substr(bracket + 1, text.size() - bracket - 2))}};
        };
        const auto [a_name, a_subset] = operand(a);
        const auto [b_name, b_subset] = operand(b);
        const auto [dst_name, dst_subset] = operand(dst);
        // Each operand gets an access node of its own, even when a, b and dst name the same
        // container.
        builder.add_computational_memlet(block, builder.add_access(block, a_name), tasklet, "_in1",
                                         a_subset);
        builder.add_computational_memlet(block, builder.add_access(block, b_name), tasklet, "_in2",
                                         b_subset);
        builder.add_computational_memlet(block, tasklet, "_out", builder.add_access(block, dst_name),
                                         dst_subset);
    }
};

}  // namespace velk::test_support
