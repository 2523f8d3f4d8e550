// The tests of a nest's loops answer on the nest alone as on the whole function: random
// programs (as built and simplified, with temporaries shared between nests, values read after
// a nest, early returns), every loop of every nest that may be copied alone; and random
// sequences of the nests front ends write (a scalar read by every nest, an accumulator from
// nest to nest, row sums through one temporary, a view, a temporary array between nests),
// placed in branches and time loops as well as in the root.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <random>

#include <nlohmann/json.hpp>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "analysis/users_view.h"
#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/for.h"
#include "ir/structured_control_flow/if_else.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/structured_loop.h"
#include "ir/structured_control_flow/while.h"
#include "passes/for2map_pass.h"
#include "passes/perfect_loop_distribution.h"
#include "passes/pipeline.h"
#include "passes/simplify.h"
#include "support/random_program.h"
#include "transformations/loop_distribute.h"
#include "transformations/loop_hazards.h"
#include "transformations/loop_interchange.h"
#include "transformations/loop_tiling.h"
#include "transformations/nests_alone.h"
#include "transformations/replayer.h"
#include "transformations/transformation_fixture.h"
#include "serializer/json_serializer.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"
#include "types/type.h"

namespace velk::transformations {
namespace {

namespace scf = structured_control_flow;
using test_support::collect_loops;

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

// Compares, for every loop of every nest a copy may be made of, the answers on the copy with
// those on the whole function; with tiling_twice also the tiling answers on a second copy.
// Returns how many loops were compared.
int compare_every_loop(StructuredVELK& function, analysis::AnalysisManager& manager,
                       const std::vector<scf::ControlFlowNode*>& nests, const std::string& trace,
                       bool tiling_twice) {
    int compared = 0;
    const NestsAlone alone(function, manager, nests);
    for (scf::ControlFlowNode* nest : nests) {
        if (!alone.holds(nest->element_id())) continue;
        std::vector<scf::StructuredLoop*> loops;
        collect_loops(*nest, loops);
        for (scf::StructuredLoop* loop : loops) {
            const std::uint64_t id = loop->element_id();
            SCOPED_TRACE(trace + ", loop " + std::to_string(id));
            std::unique_ptr<StructuredVELK> whole = function.clone();
            std::unique_ptr<StructuredVELK> copy = alone.copy(function, *nest);
            EXPECT_EQ(answers(*copy, id, false), answers(*whole, id, false));
            if (tiling_twice) {
                std::unique_ptr<StructuredVELK> named = alone.copy(function, *nest);
                EXPECT_EQ(answers(*named, id, true), answers(*whole, id, true));
            }
            ++compared;
        }
    }
    return compared;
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
                compared += compare_every_loop(*function, manager, nests,
                                               "seed " + std::to_string(seed) + (plain ? " plain" : "") +
                                                   (simplified ? " simplified" : ""),
                                               true);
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

// Random sequences of the nests a front end writes over A, B (doubles), n and g, reusing i, j, k
// and the Double temporary t0.
class ShapedNests {
public:
    explicit ShapedNests(std::uint64_t seed) : random_(seed), builder_("shaped", FunctionType_CPU) {}

    std::unique_ptr<StructuredVELK> build() {
        const types::Scalar f64(types::PrimitiveType::Double);
        const types::Scalar i64(types::PrimitiveType::Int64);
        for (const char* name : {"A", "B"}) builder_.add_container(name, types::Pointer(f64), true);
        for (const char* name : {"n", "g"}) builder_.add_container(name, i64, true);
        builder_.add_container("s", f64, true);
        for (const char* name : {"acc", "t0"}) builder_.add_container(name, f64);
        for (const char* name : {"i", "j", "k", "t"}) builder_.add_container(name, i64);
        builder_.add_container("T", types::Array(f64, symbolic::integer(4096)));
        builder_.add_container("V", types::Pointer(f64));
        scf::Sequence& root = builder_.subject().root();
        if (chance(50)) compute(root, "s", data_flow::fp_mul, {"A[0]", "0.5"});
        compute(root, "acc", data_flow::assign, {"0.0"});
        if (chance(30)) {
            scf::Block& block = builder_.add_block(root);
            builder_.add_reference_memlet(block, builder_.add_access(block, "B"),
                                          builder_.add_access(block, "V"), {symbolic::zero()},
                                          types::Pointer(f64));
        }
        for (int count = 2 + pick(4); count > 0; --count) place(root);
        if (chance(50)) compute(root, "B[0]", data_flow::assign, {pick(2) ? "acc" : "t0"});
        if (chance(30)) compute(root, "A[1]", data_flow::assign, {"T[1]"});
        return builder_.move();
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    bool chance(int percent) { return pick(100) < percent; }

    // A nest in the root, in both branches of an if-else, or two nests in a time loop.
    void place(scf::Sequence& parent) {
        switch (pick(4)) {
            case 0: {
                scf::IfElse& branches = builder_.add_if_else(parent);
                nest(builder_.add_case(branches, symbolic::Lt(symbolic::symbol("g"), symbolic::symbol("n"))));
                nest(builder_.add_case(branches, symbolic::Le(symbolic::symbol("n"), symbolic::symbol("g"))));
                break;
            }
            case 1: {
                scf::For& time = loop(parent, "t", "g");
                nest(time.root());
                nest(time.root());
                break;
            }
            default: nest(parent);
        }
    }

    scf::For& loop(scf::Sequence& parent, const char* var, const char* end) {
        const symbolic::Symbol indvar = symbolic::symbol(var);
        return builder_.add_for(parent, indvar, symbolic::Lt(indvar, symbolic::symbol(end)),
                                symbolic::zero(), symbolic::add(indvar, symbolic::one()));
    }

    void nest(scf::Sequence& parent) {
        scf::For& rows = loop(parent, "i", "n");
        const int shape = pick(7);
        if (shape == 0) {  // row sums through t0
            compute(rows.root(), "t0", data_flow::assign, {"0.0"});
            compute(loop(rows.root(), "j", "n").root(), "t0", data_flow::fp_add, {"t0", "A[i*n + j]"});
            compute(rows.root(), "B[i]", data_flow::assign, {"t0"});
            return;
        }
        scf::Sequence& body = loop(rows.root(), "j", "n").root();
        switch (shape) {
            case 1: compute(body, "B[i*n + j]", data_flow::fp_mul, {"A[i*n + j]", "s"}); break;
            case 2: compute(body, "acc", data_flow::fp_add, {"acc", "A[i*n + j]"}); break;
            case 3: compute(body, "T[i*n + j]", data_flow::fp_mul, {"A[i*n + j]", "2.0"}); break;
            case 4: compute(body, "B[i*n + j]", data_flow::fp_add, {"T[i*n + j]", "1.0"}); break;
            case 5: compute(body, "V[i*n + j]", data_flow::fp_add, {"V[i*n + j]", "A[i*n + j]"}); break;
            default: compute(body, "A[i*n + j + 1]", data_flow::fp_add, {"A[i*n + j]", "B[j]"});
        }
        // A second row loop beside the first, which a split may take apart.
        if (chance(40)) {
            compute(loop(rows.root(), "k", "n").root(), pick(2) ? "B[i*n + k]" : "T[i*n + k]", data_flow::fp_add,
                    {"A[i*n + k]", "1.0"});
        }
    }

    // out = code(ins): a container, an element "A[...]" or a Double literal each.
    void compute(scf::Sequence& parent, const std::string& out, data_flow::TaskletCode code,
                 const std::vector<std::string>& ins) {
        const types::Scalar f64(types::PrimitiveType::Double);
        scf::Block& block = builder_.add_block(parent);
        std::vector<std::string> connectors;
        for (std::size_t k = 0; k < ins.size(); ++k) connectors.push_back("_in" + std::to_string(k));
        data_flow::Tasklet& tasklet = builder_.add_tasklet(block, code, "_out", connectors);
        for (std::size_t k = 0; k < ins.size(); ++k) {
            if (ins[k][0] >= '0' && ins[k][0] <= '9') {
                builder_.add_computational_memlet(block, builder_.add_constant(block, ins[k], f64),
                                                  tasklet, connectors[k], {});
            } else {
                builder_.add_computational_memlet(block, access(block, ins[k]), tasklet, connectors[k],
                                                  subset(ins[k]));
            }
        }
        builder_.add_computational_memlet(block, tasklet, "_out", access(block, out), subset(out));
    }
    data_flow::AccessNode& access(scf::Block& block, const std::string& operand) {
        return test_support::operand_access(builder_, block, operand);
    }
    static symbolic::Subset subset(const std::string& operand) {
        return test_support::operand_subset(operand);
    }

    std::mt19937_64 random_;
    builder::StructuredVELKBuilder builder_;
};

TEST(NestsAlone, NewShapesAnswerAsOnTheWholeFunction) {
    int compared = 0;
    for (const bool simplified : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 150; ++seed) {
            std::unique_ptr<StructuredVELK> function = ShapedNests(seed).build();
            builder::StructuredVELKBuilder builder(*function);
            analysis::AnalysisManager manager(*function);
            if (simplified) {
                passes::simplify(builder, manager);
                manager.invalidate_all();
            }
            // The outermost loops, and the nests inside a time loop after it.
            std::vector<scf::ControlFlowNode*> nests;
            for (scf::ControlFlowNode* outermost : manager.get<analysis::LoopAnalysis>().outermost_loops()) {
                nests.push_back(outermost);
                scf::Sequence& body = dynamic_cast<scf::StructuredLoop&>(*outermost).root();
                for (std::size_t i = 0; i < body.size(); ++i) {
                    if (dynamic_cast<scf::StructuredLoop*>(&body.at(i).first)) nests.push_back(&body.at(i).first);
                }
            }
            compared += compare_every_loop(*function, manager, nests,
                                           "seed " + std::to_string(seed) + (simplified ? " simplified" : ""),
                                           false);
        }
    }
    EXPECT_GT(compared, 900) << compared;
}

// A replay answers each tiling on the nest alone where it may; the function it leaves is the one
// that testing and applying each tiling on the whole function gives.
TEST(NestsAlone, ReplayedTilingsAnswerAsOnTheWholeFunction) {
    for (std::uint64_t seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::unique_ptr<StructuredVELK> function = ShapedNests(seed).build();
        std::vector<scf::StructuredLoop*> loops;
        collect_loops(function->root(), loops);
        std::mt19937_64 random(seed);
        std::vector<std::uint64_t> tiled;
        nlohmann::json sequence = nlohmann::json::array();
        for (scf::StructuredLoop* loop : loops) {
            if (random() % 3 == 0) continue;
            tiled.push_back(loop->element_id());
            sequence.push_back({{"transformation_type", "LoopTiling"},
                                {"subgraph", {{"0", {{"element_id", loop->element_id()}, {"type", "for"}}}}},
                                {"parameters", {{"tile_size", 4}}}});
        }
        std::unique_ptr<StructuredVELK> replayed = function->clone();
        {
            builder::StructuredVELKBuilder builder(*replayed);
            analysis::AnalysisManager manager(*replayed);
            Replayer().replay(builder, manager, sequence, true, 0);
        }
        std::unique_ptr<StructuredVELK> whole = function->clone();
        {
            builder::StructuredVELKBuilder builder(*whole);
            analysis::AnalysisManager manager(*whole);
            for (const std::uint64_t id : tiled) {
                LoopTiling tiling(dynamic_cast<scf::StructuredLoop&>(*builder.find_element_by_id(id)), 4);
                if (tiling.can_be_applied(builder, manager)) tiling.apply(builder, manager);
                manager.invalidate_all();
            }
        }
        serializer::JSONSerializer serializer;
        EXPECT_EQ(serializer.serialize(*replayed, nullptr, nullptr).dump(),
                  serializer.serialize(*whole, nullptr, nullptr).dump());
    }
}

// Perfect nests made one nest at a time on copies are those of the walk that distributes the
// first loop that qualifies on the whole function and starts again: same steps, same order,
// same names and ids.
TEST(NestsAlone, PerfectNestsAreThoseOfTheWholeFunctionWalk) {
    using passes::normalization::PerfectLoopDistribution;
    int changed = 0;
    const auto compare = [&](const StructuredVELK& function) {
        std::unique_ptr<StructuredVELK> nests = function.clone();
        {
            builder::StructuredVELKBuilder builder(*nests);
            analysis::AnalysisManager manager(*nests);
            passes::Pipeline pipeline("Perfect");
            pipeline.register_pass(std::make_unique<passes::VisitorPass<PerfectLoopDistribution>>());
            pipeline.run(builder, manager);
        }
        std::unique_ptr<StructuredVELK> whole = function.clone();
        {
            builder::StructuredVELKBuilder builder(*whole);
            analysis::AnalysisManager manager(*whole);
            PerfectLoopDistribution walk(builder, manager);
            while (walk.StructuredVELKVisitor::visit()) manager.invalidate_all();
        }
        serializer::JSONSerializer serializer;
        const std::string result = serializer.serialize(*nests, nullptr, nullptr).dump();
        EXPECT_EQ(result, serializer.serialize(*whole, nullptr, nullptr).dump());
        changed += result != serializer.serialize(function, nullptr, nullptr).dump();
    };
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (const bool plain : {false, true}) {
            test_support::RandomProgramOptions options;
            options.plain_nests = plain;
            compare(*test_support::random_program(seed, "f", options));
        }
        compare(*ShapedNests(seed).build());
    }
    EXPECT_GT(changed, 60) << changed;
}

}  // namespace
}  // namespace velk::transformations
