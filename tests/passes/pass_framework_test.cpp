/*
 * Checks how passes and pipelines are driven: how often members run, when cached analyses are
 * dropped, how failures travel and which forms of run are refused. A scripted pass reports a set
 * number of changes and logs its runs, while a probe analysis with a serial number shows whether
 * the manager rebuilt it. The tests compare the log and the serials with sequences worked out by
 * hand. The serial counter is shared by the tests, so expectations are relative to a value read
 * beforehand.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "builder/velk_builder.h"
#include "passes/debug_info_propagation.h"
#include "passes/dot_expansion.h"
#include "passes/expansion.h"
#include "passes/pass.h"
#include "passes/pipeline.h"
#include "passes/visitor_pass.h"

namespace velk::passes {
namespace {

using analysis::AnalysisManager;
using builder::StructuredVELKBuilder;

// Numbers its instances, so a run can tell a fresh analysis from a cached one.
int probes_built = 0;
class Probe : public analysis::Analysis {
public:
    explicit Probe(StructuredVELK& function) : Analysis(function), serial(++probes_built) {}
    // Nothing to compute: construction is what the tests count, so a cached Probe keeps its serial
    // and a rebuilt one gets the next.
    void run(AnalysisManager&) override {}
    const int serial;
};

// Reports a change on its first `applies` runs and none after. Every run is logged by name
// together with the serial of the Probe the manager hands it.
class Scripted : public Pass {
public:
    // The pass keeps a reference to log and a bare pointer to seen, so both must outlive it.
    // Without seen it does not ask for a Probe, and the run itself leaves the cache alone.
    Scripted(std::string name, int applies, std::vector<std::string>& log,
             std::vector<int>* seen = nullptr)
        : name_(std::move(name)), applies_(applies), log_(log), seen_(seen) {}

    std::string name() const override { return name_; }
    bool run_pass(StructuredVELKBuilder&, AnalysisManager& analysis_manager) override {
        log_.push_back(name_);
        if (seen_) seen_->push_back(analysis_manager.get<Probe>().serial);
        // The counter also advances past the limit: with applies = 2 the runs compare 0, 1 and 2
        // against 2 and return true, true, false.
        return runs_++ < applies_;
    }

private:
    std::string name_;
    int applies_;
    int runs_ = 0;
    std::vector<std::string>& log_;
    std::vector<int>* seen_;
};

// Fails with a runtime_error, which cannot be mistaken for the logic_error of an unimplemented
// form.
class Throwing : public Pass {
public:
    std::string name() const override { return "Throwing"; }
    bool run_pass(StructuredVELKBuilder&, AnalysisManager&) override {
        throw std::runtime_error("pass failed");
    }
};

// Gives the message of the logic_error that step throws, or an empty string if it returns
// normally. Exceptions of other kinds pass through to the test.
template <typename Step>
std::string logic_error_of(Step&& step) {
    try {
        step();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

struct PipelineCase {
    const char* description;
    std::vector<int> applies;  // per pass, named A, B, ... in order
    // Expected order of runs. For {2, 0}, A changes twice and runs a third time to show it has
    // settled, then B does nothing; as that sweep changed something, a second one runs A and B
    // again: A A A B A B.
    std::vector<std::string> runs;
    bool applied;
};

TEST(PipelineTest, RepeatsEachPassWhileItAppliesAndSweepsUntilNothingChanges) {
    const std::vector<PipelineCase> cases = {
        {"empty", {}, {}, false},
        {"never applies", {0, 0}, {"A", "B"}, false},
        {"first applies twice", {2, 0}, {"A", "A", "A", "B", "A", "B"}, true},
        {"second applies once", {0, 1}, {"A", "B", "B", "A", "B"}, true},
        {"both apply once", {1, 1}, {"A", "A", "B", "B", "A", "B"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        StructuredVELKBuilder builder("f", FunctionType_CPU);
        AnalysisManager manager(builder.subject());
        std::vector<std::string> log;
        // Builds a new pipeline for each use because the passes count their runs: running the same
        // one twice would find its changes used up.
        auto make = [&] {
            Pipeline pipeline("P");
            for (std::size_t i = 0; i < c.applies.size(); ++i) {
                pipeline.register_pass(
                    std::make_unique<Scripted>(std::string(1, char('A' + i)), c.applies[i], log));
            }
            return pipeline;
        };
        Pipeline pipeline = make();
        EXPECT_EQ(pipeline.size(), c.applies.size());
        EXPECT_EQ(pipeline.run(builder, manager), c.applied);
        EXPECT_EQ(log, c.runs);

        // The observed run is the same run, with the observer called after each member run.
        log.clear();
        std::vector<std::string> observed;
        Pipeline again = make();
        EXPECT_EQ(again.run_observed(builder, manager,
                                     [&](const Pass& pass, bool applied) {
                                         // The pass has logged itself but the observer has not yet
                                         // recorded it, so the log is exactly one ahead.
                                         EXPECT_EQ(log.size(), observed.size() + 1);
                                         observed.push_back(pass.name() + (applied ? "+" : ""));
                                     }),
                  c.applied);
        EXPECT_EQ(log, c.runs);
        std::vector<std::string> expected;
        std::map<std::string, int> runs;
        for (const std::string& name : c.runs) {
            // Derives the observer's view from the expected runs: run n of a pass, counted from 0,
            // applied if n is below its count. For {2, 0} this gives A+ A+ A B A B.
            expected.push_back(name + (runs[name]++ < c.applies[name[0] - 'A'] ? "+" : ""));
        }
        EXPECT_EQ(observed, expected);
    }
}

TEST(PipelineTest, EveryRunAfterAChangeSeesFreshAnalyses) {
    StructuredVELKBuilder builder("f", FunctionType_CPU);
    AnalysisManager manager(builder.subject());
    std::vector<std::string> log;
    std::vector<int> seen;
    Pipeline pipeline("P");
    pipeline.register_pass(std::make_unique<Scripted>("A", 2, log, &seen));
    pipeline.register_pass(std::make_unique<Scripted>("B", 0, log, &seen));

    const int before = probes_built;
    EXPECT_TRUE(pipeline.run(builder, manager));
    // A rebuilds after each of its two changes; from then on the cache holds.
    EXPECT_EQ(seen, (std::vector<int>{before + 1, before + 2, before + 3, before + 3, before + 3,
                                      before + 3}));
}

TEST(PassTest, RunDiscardsTheAnalysesExactlyWhenThePassApplied) {
    for (bool applies : {false, true}) {
        for (bool flag : {false, true}) {
            SCOPED_TRACE(std::string(applies ? "applies" : "no change") + (flag ? ", true" : ""));
            StructuredVELKBuilder builder("f", FunctionType_CPU);
            AnalysisManager manager(builder.subject());
            std::vector<std::string> log;
            Scripted pass("A", applies ? 1 : 0, log);
            // Fills the cache before the pass runs. The pass has no seen list, so the later get
            // builds a new Probe just when run discarded this one.
            const int serial = manager.get<Probe>().serial;

            EXPECT_EQ(pass.run(builder, manager, flag), applies);
            EXPECT_EQ(manager.get<Probe>().serial, applies ? serial + 1 : serial);
        }
    }
}

TEST(PassTest, AFailingPassLeavesTheCacheAndPropagates) {
    StructuredVELKBuilder builder("f", FunctionType_CPU);
    AnalysisManager manager(builder.subject());
    const int serial = manager.get<Probe>().serial;
    Pipeline pipeline("P");
    pipeline.register_pass(std::make_unique<Throwing>());
    EXPECT_THROW(pipeline.run(builder, manager), std::runtime_error);
    // The exception leaves before the analyses are dropped, so the Probe built before the run is
    // still handed out.
    EXPECT_EQ(manager.get<Probe>().serial, serial);
}

TEST(PassTest, UnimplementedFormsThrowNotImplemented) {
    StructuredVELKBuilder builder("f", FunctionType_CPU);
    AnalysisManager manager(builder.subject());
    builder::VELKBuilder velk_builder("g", FunctionType_CPU);
    std::vector<std::string> log;

    Pipeline nested("Nested");
    nested.register_pass(std::make_unique<Scripted>("A", 0, log));
    Pass& as_pass = nested;
    EXPECT_EQ(logic_error_of([&] { as_pass.run(builder, manager, false); }), "Not implemented");

    Scripted pass("A", 1, log);
    EXPECT_EQ(logic_error_of([&] { pass.run(velk_builder, false); }), "Not implemented");
    EXPECT_EQ(logic_error_of([&] { nested.run(velk_builder); }), "Not implemented");
    // An empty pipeline has no member to refuse the builder, so it returns false instead of
    // throwing.
    EXPECT_FALSE(Pipeline("Empty").run(velk_builder));
    EXPECT_TRUE(log.empty());
}

TEST(PassTest, Names) {
    EXPECT_EQ(Pipeline("My pipeline").name(), "My pipeline");
    EXPECT_EQ(VisitorPass<Expansion>().name(), "Expansion");
    EXPECT_EQ(VisitorPass<DotExpansion>().name(), "DotExpansion");
    EXPECT_EQ(DebugInfoPropagation().name(), "DebugInfoPropagation");

    Pipeline first = Pipeline::expansion();
    Pipeline second = Pipeline::expansion();
    EXPECT_EQ(first.name(), "Expansion");
    EXPECT_EQ(first.size(), 1u);
    // Each call of expansion() hands out a pipeline of its own, so growing second must leave first
    // at one pass.
    second.register_pass(std::make_unique<VisitorPass<Expansion>>());
    EXPECT_EQ(first.size(), 1u);
}

}  // namespace
}  // namespace velk::passes
