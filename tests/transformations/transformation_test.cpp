/*
 * Tests the Transformation base class through a stub whose applicability is fixed and whose effect
 * is one added block. try_apply is judged by its return value and by the size of the root
 * sequence. Reports travel from the stub to a recording consumer, where the pointer overloads fall
 * back to the string overloads that the recorder overrides.
 */
#include "transformations/transformation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "transformations/transformation_exceptions.h"

// The interface's own behaviour: try_apply's order, the report hook's default forwards, and the
// exceptions' messages.

namespace velk::transformations {
namespace {

// Counts what the interface calls; applying appends a block to the root.
class Probe : public Transformation {
public:
    explicit Probe(bool applicable) : applicable_(applicable) {}

    std::string name() const override { return "Probe"; }
    bool can_be_applied(builder::StructuredVELKBuilder&, analysis::AnalysisManager&) override {
        // Counting here shows whether try_apply repeats the test.
        ++tests;
        return applicable_;
    }
    void apply(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&) override {
        builder.add_block(builder.subject().root());
    }
    // The marker fields would show up in the recorded description if the default transform_applied
    // called this.
    void to_json(nlohmann::json& description) const override {
        description["transformation_type"] = name();
        description["written_by"] = "to_json";
    }
    // Reports the way the back-end transformations do.
    void report() {
        // With no consumer set the pointer is null, so nothing may be called through it.
        if (!report_) return;
        report_->transform_possible(this);
        report_->transform_impossible(this, "why");
        report_->transform_applied(this);
    }

    int tests = 0;

private:
    bool applicable_;
};

// Keeps reports as text in arrival order; the using declarations stop the string overrides from
// hiding the base class's pointer overloads.
struct Recorder : PassReportConsumer {
    using PassReportConsumer::transform_applied;
    using PassReportConsumer::transform_impossible;
    using PassReportConsumer::transform_possible;

    void transform_impossible(const std::string& name, const std::string& reason) override {
        events.push_back("impossible " + name + " " + reason);
    }
    void transform_possible(const std::string& name) override {
        events.push_back("possible " + name);
    }
    void transform_applied(const std::string& name, const nlohmann::json& description) override {
        events.push_back("applied " + name + " " + description.dump());
    }
    std::vector<std::string> events;
};

struct TransformationTest : ::testing::Test {
    // Must stay declared before manager, because members initialise in declaration order and
    // manager takes builder.subject().
    builder::StructuredVELKBuilder builder{"f", FunctionType_CPU};
    analysis::AnalysisManager manager{builder.subject()};
};

TEST_F(TransformationTest, TryApplyAppliesOnlyWhatCanBeApplied) {
    Probe refused(false);
    EXPECT_FALSE(refused.try_apply(builder, manager));
    EXPECT_EQ(builder.subject().root().size(), 0u);

    Probe accepted(true);
    EXPECT_TRUE(accepted.try_apply(builder, manager));
    EXPECT_EQ(builder.subject().root().size(), 1u);
    EXPECT_EQ(accepted.tests, 1);
}

TEST_F(TransformationTest, DefaultReportsForwardTheNameAndANullDescription) {
    Probe probe(true);
    Recorder recorder;
    probe.report();  // no consumer: nothing to call
    probe.set_report(&recorder);
    probe.report();
    // dump() writes a null JSON value as null, so the last event shows that to_json was not
    // consulted.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"possible Probe", "impossible Probe why",
                                        "applied Probe null"}));

    // Detaching the consumer stops further events, so the count stays at three.
    probe.set_report(nullptr);
    probe.report();
    EXPECT_EQ(recorder.events.size(), 3u);
}

TEST(TransformationExceptions, KeepTheirMessage) {
    for (const std::string message : {"", "Transformation LoopTiling cannot be applied."}) {
        EXPECT_EQ(InvalidTransformationException(message).what(), message);
        EXPECT_EQ(InvalidTransformationDescriptionException(message).what(), message);
    }
}

}  // namespace
}  // namespace velk::transformations
