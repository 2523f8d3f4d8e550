/*
 * Checks how the analysis manager builds, caches and drops analyses, using small analyses that
 * record or provoke what happens to them. Probe counts its runs and keeps what it was given,
 * Nested asks the manager for analyses from inside its own run, and two others throw, one in its
 * constructor and one in run. Each test builds an empty function and its own manager, so no cache
 * carries over between tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "analysis/analysis.h"
#include "analysis/analysis_manager.h"
#include "ir/structured_velk.h"
#include "symbolic/assumptions.h"

namespace velk {
namespace {

using analysis::Analysis;
using analysis::AnalysisManager;

// Records what the manager did to it.
class Probe : public Analysis {
public:
    explicit Probe(StructuredVELK& function) : Analysis(function) {}
    void run(AnalysisManager&) override {
        ++runs;
        seen_root = &function_.root();
        // Copied during run, so a test sees what the analysis had at that moment.
        assumptions = additional_assumptions_;
    }
    int runs = 0;
    const structured_control_flow::Sequence* seen_root = nullptr;
    symbolic::AssumptionMap assumptions;
};

// Asks for another analysis and for itself while running.
class Nested : public Analysis {
public:
    explicit Nested(StructuredVELK& function) : Analysis(function) {}
    void run(AnalysisManager& manager) override {
        inner = &manager.get<Probe>();
        // The manager must already know this object while it runs; otherwise the request would
        // build another Nested, which would ask again without end.
        self = &manager.get<Nested>();
    }
    Probe* inner = nullptr;
    Nested* self = nullptr;
};

// Kept outside the class because a Failing object whose run throws is never handed to the test, so
// a member could not be read.
int failing_runs = 0;

class Failing : public Analysis {
public:
    explicit Failing(StructuredVELK& function) : Analysis(function) {}
    void run(AnalysisManager&) override {
        ++failing_runs;
        throw std::runtime_error("cannot analyse");
    }
};

class Unbuildable : public Analysis {
public:
    // Fails before there is an object to cache, unlike Failing, which is complete when its run
    // throws.
    explicit Unbuildable(StructuredVELK& function) : Analysis(function) {
        throw std::runtime_error("cannot construct");
    }
    void run(AnalysisManager&) override {}
};

TEST(AnalysisManager, CachesOneAnalysisPerClassUntilInvalidated) {
    StructuredVELK f("f", FunctionType_CPU);
    AnalysisManager manager(f);
    Probe& first = manager.get<Probe>();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(first.seen_root, &f.root());
    EXPECT_EQ(&manager.get<Probe>(), &first);
    EXPECT_EQ(first.runs, 1);

    // first is not used after this. The new object could reuse the old address, so the test looks
    // at runs: a kept and rerun Probe would show 2.
    manager.invalidate_all();
    Probe& second = manager.get<Probe>();
    EXPECT_EQ(second.runs, 1);
    manager.invalidate_all();
    // The second call finds the cache already empty and must still work.
    manager.invalidate_all();
}

TEST(AnalysisManager, NestedRequestsShareTheCacheAndSeeTheUnfinishedAnalysis) {
    StructuredVELK f("f", FunctionType_CPU);
    AnalysisManager manager(f);
    Nested& nested = manager.get<Nested>();
    EXPECT_EQ(nested.self, &nested);
    EXPECT_EQ(nested.inner, &manager.get<Probe>());
    EXPECT_EQ(nested.inner->runs, 1);
}

TEST(AnalysisManager, AdditionalAssumptionsReachEveryAnalysis) {
    StructuredVELK f("f", FunctionType_CPU);
    auto n = symbolic::symbol("n");
    symbolic::AssumptionMap extra;
    symbolic::Assumption bounded(n);
    bounded.add_lower_bound(symbolic::one());
    extra.insert_or_assign(n, bounded);

    AnalysisManager plain(f);
    EXPECT_TRUE(plain.get<Probe>().assumptions.empty());

    AnalysisManager manager(f, extra);
    // Emptying the caller's map shows that the manager holds its own copy.
    extra.clear();
    // The second round reads a Probe built after invalidate_all, so the assumptions must outlast
    // the cached analyses.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto& seen = manager.get<Probe>().assumptions;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen.at(n).contains_lower_bound(symbolic::one()));
        manager.invalidate_all();
    }
}

TEST(AnalysisManager, FailuresLeaveNothingCached) {
    StructuredVELK f("f", FunctionType_CPU);
    AnalysisManager manager(f);
    Probe& probe = manager.get<Probe>();
    EXPECT_THROW(manager.get<Unbuildable>(), std::runtime_error);
    // The counter is shared by the whole program, so it starts again from zero here.
    failing_runs = 0;
    EXPECT_THROW(manager.get<Failing>(), std::runtime_error);
    // A half-run analysis is not handed out: the next request runs afresh.
    EXPECT_THROW(manager.get<Failing>(), std::runtime_error);
    EXPECT_EQ(failing_runs, 2);
    // The earlier Probe is still cached: a failure removes no other analysis.
    EXPECT_EQ(&manager.get<Probe>(), &probe);
}

}  // namespace
}  // namespace velk
