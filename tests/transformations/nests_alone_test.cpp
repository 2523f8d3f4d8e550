// The tests of a nest's loops answer on the nest alone as on the whole function: random
// programs (as built and simplified, with temporaries shared between nests, values read after
// a nest, early returns), every loop of every nest that may be copied alone.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "passes/for2map_pass.h"
#include "passes/simplify.h"
#include "support/random_program.h"
#include "transformations/transformation_fixture.h"
#include "transformations/loop_distribute.h"
#include "transformations/loop_hazards.h"
#include "transformations/loop_interchange.h"
#include "transformations/loop_tiling.h"
#include "transformations/nests_alone.h"
#include "types/type.h"

namespace velk::transformations {
namespace {

namespace scf = structured_control_flow;

void collect_loops(scf::ControlFlowNode& node, std::vector<scf::StructuredLoop*>& loops) {
    if (auto* loop = dynamic_cast<scf::StructuredLoop*>(&node)) {
        loops.push_back(loop);
        collect_loops(loop->root(), loops);
    } else if (auto* sequence = dynamic_cast<scf::Sequence*>(&node)) {
        for (std::size_t i = 0; i < sequence->size(); ++i) collect_loops(sequence->at(i).first, loops);
    } else if (auto* if_else = dynamic_cast<scf::IfElse*>(&node)) {
        for (std::size_t i = 0; i < if_else->size(); ++i) collect_loops(if_else->at(i).first, loops);
    } else if (auto* while_loop = dynamic_cast<scf::While*>(&node)) {
        collect_loops(while_loop->root(), loops);
    }
}

// What the tests a rewrite, a tiling, a split or an interchange ask about one loop answer, in
// one line.
std::string answers(StructuredVELK& function, std::uint64_t loop_id, bool tiling_only) {
    builder::StructuredVELKBuilder builder(function);
    analysis::AnalysisManager manager(function);
    auto& loop = dynamic_cast<scf::StructuredLoop&>(*builder.find_element_by_id(loop_id));
    std::string result = "tiling " + std::to_string(LoopTiling(loop, 32).can_be_applied(builder, manager));
    result += " read after " + std::to_string(induction_variable_read_after(loop, manager));
    if (tiling_only) return result;
    result += " distribute " + std::to_string(LoopDistribute(loop).can_be_applied(builder, manager));
    if (loop.root().size() == 1) {
        if (auto* inner = dynamic_cast<scf::StructuredLoop*>(&loop.root().at(0).first)) {
            result += " interchange " +
                      std::to_string(LoopInterchange(loop, *inner).can_be_applied(builder, manager));
        }
    }
    if (auto* for_loop = dynamic_cast<scf::For*>(&loop)) {
        result += " map " + std::to_string(passes::For2MapPass().can_be_applied(builder, manager, *for_loop));
    }
    auto& users = manager.get<analysis::Users>();
    result += " locals";
    for (const std::string& name : users.locals(loop.root())) result += " " + name;
    // Of arrays only the For-to-map test's refusal and being the nest's own are asked.
    std::set<std::string> written;
    for (const analysis::User* user : analysis::UsersView(users, loop.root()).writes()) {
        if (function.type(user->container()).type_id() == types::TypeID::Scalar) {
            written.insert(user->container());
        }
    }
    for (const std::string& name : written) {
        result += " " + name + (written_value_read_after(loop.root(), name, manager) ? "+" : "-");
    }
    return result;
}

TEST(NestsAlone, TestsOfEveryLoopAnswerAsOnTheWholeFunction) {
    int compared = 0;
    for (const bool plain : {false, true}) {
        for (const bool simplified : {false, true}) {
            for (std::uint64_t seed = 1; seed <= 120; ++seed) {
                test_support::RandomProgramOptions options;
                options.plain_nests = plain;
                std::unique_ptr<StructuredVELK> function = test_support::random_program(seed, "f", options);
                builder::StructuredVELKBuilder builder(*function);
                analysis::AnalysisManager manager(*function);
                if (simplified) {
                    passes::simplify(builder, manager);
                    manager.invalidate_all();
                }
                std::vector<scf::ControlFlowNode*> nests;
                for (std::size_t i = 0; i < function->root().size(); ++i) {
                    nests.push_back(&function->root().at(i).first);
                }
                const NestsAlone alone(*function, manager, nests);
                for (scf::ControlFlowNode* nest : nests) {
                    if (!alone.holds(nest->element_id())) continue;
                    std::vector<scf::StructuredLoop*> loops;
                    collect_loops(*nest, loops);
                    for (scf::StructuredLoop* loop : loops) {
                        const std::uint64_t id = loop->element_id();
                        SCOPED_TRACE("seed " + std::to_string(seed) + (plain ? " plain" : "") +
                                     (simplified ? " simplified" : "") + ", loop " + std::to_string(id));
                        std::unique_ptr<StructuredVELK> whole = function->clone();
                        std::unique_ptr<StructuredVELK> copy = alone.copy(*function, *nest);
                        std::unique_ptr<StructuredVELK> named = alone.copy(*function, *nest, true);
                        const std::string expected = answers(*whole, id, false);
                        EXPECT_EQ(answers(*copy, id, false), expected);
                        EXPECT_EQ(answers(*named, id, true), answers(*whole, id, true));
                        ++compared;
                    }
                }
            }
        }
    }
    // Most nests qualify.
    EXPECT_GT(compared, 400) << compared;
}

// Nests as a front end writes them, reusing i, j and k: the reuse refuses no split or
// interchange; a loop variable read after the nests refuses a split of its loop off a nest.
TEST(NestsAlone, SplitsAndInterchangesOfNestsSharingLoopVariables) {
    test_support::TransformationFixture f;
    const auto swappable = [&] {
        auto& outer = f.loop(f.root, "i", "N");
        auto& inner = f.map(outer.root(), "j", "N");
        f.compute(inner.root(), "G", {"j", "i"}, "H", {"j", "i"});
    };
    const auto splittable = [&](const char* first, const char* second) {
        auto& outer = f.loop(f.root, "i", "N");
        for (const char* var : {first, second}) {
            auto& inner = f.loop(outer.root(), var, "N");
            f.compute(inner.root(), "G", {"i", var}, "G", {"i", var});
        }
    };
    swappable();
    splittable("j", "k");
    swappable();
    splittable("k", "j");
    f.assign(f.root, "i", "k");
    std::vector<scf::ControlFlowNode*> nests;
    for (std::size_t i = 0; i < f.root.size(); ++i) nests.push_back(&f.root.at(i).first);
    const NestsAlone alone(f.function, f.manager, nests);
    std::string answered;
    for (scf::ControlFlowNode* nest : nests) {
        if (!dynamic_cast<scf::StructuredLoop*>(nest)) continue;
        ASSERT_TRUE(alone.holds(nest->element_id()));
        std::unique_ptr<StructuredVELK> whole = f.function.clone();
        std::unique_ptr<StructuredVELK> copy = alone.copy(f.function, *nest);
        const std::string expected = answers(*whole, nest->element_id(), false);
        EXPECT_EQ(answers(*copy, nest->element_id(), false), expected);
        const std::size_t from = expected.find(" distribute");
        answered += expected.substr(from, expected.find(" map") - from) + ";";
    }
    EXPECT_EQ(answered, " distribute 0 interchange 1; distribute 1; distribute 0 interchange 1; distribute 0;");
}

}  // namespace
}  // namespace velk::transformations
