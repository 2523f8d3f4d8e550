/*
 * Checks which maps HighwayTransform accepts, what it changes and what it reports. Accepted maps
 * must end up with the schedule type "HIGHWAY"; refused ones must keep their schedule and give
 * exactly one report with the reason. The refusals are a table of small builders, each run in a
 * function of its own. Further tests cover the classification of memory accesses, on which several
 * refusals rest, and the JSON form of the transformation.
 */
#include "targets/highway/highway_transform.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ir/structured_control_flow/if_else.h"
#include "support/either_sign_step.h"
#include "targets/highway/highway_fixture.h"

namespace velk::transformations {
namespace {

using namespace test_support;
using data_flow::TaskletCode;
using math::cmath::CMathFunction;
using nlohmann::json;

struct HighwayTransformTest : HighwayFixture, ::testing::Test {
    RecordedReports reports;

    // Tries the transformation on the fixture's own function and changes the map if it succeeds.
    // The analysis manager is created per call, so it starts from the function as built up to
    // then.
    bool applies(scf::Map& map) {
        analysis::AnalysisManager manager(function);
        HighwayTransform transform(map);
        transform.set_report(&reports);
        return transform.try_apply(builder, manager);
    }
};

TEST_F(HighwayTransformTest, ClassifiesAccessesByHowTheyMoveWithTheVariable) {
    const symbolic::Symbol i = symbolic::symbol("i");
    // Stands for a variable assigned inside the loop body. Its value may differ between
    // iterations, so an index that uses it cannot be treated as fixed.
    const symbolic::SymbolSet locals = {symbolic::symbol("m")};
    const auto subset = [](std::vector<const char*> texts) {
        symbolic::Subset result;
        for (const char* text : texts) result.push_back(symbolic::parse(text));
        return result;
    };
    // An access is contiguous if the last index is i plus a fixed offset and the earlier ones stay
    // fixed: {"n", "i + 3"} walks along row n. With {"i", "0"} each iteration moves a whole row,
    // and 2*i or n*i skips elements. Without i, as in {"5"} or the empty subset of a scalar, all
    // lanes share one value, which is a broadcast. The local m makes both of its cases
    // unsupported, even beside a plain i.
    const std::vector<std::pair<std::vector<const char*>, int>> cases = {
        {{}, BROADCAST},          {{"i"}, CONTIGUOUS},       {{"i + 1"}, CONTIGUOUS},
        {{"5"}, BROADCAST},       {{"n"}, BROADCAST},        {{"n", "i + 3"}, CONTIGUOUS},
        {{"2*i"}, UNSUPPORTED},   {{"i*i"}, UNSUPPORTED},    {{"i", "0"}, UNSUPPORTED},
        {{"m", "i"}, UNSUPPORTED}, {{"i + m"}, UNSUPPORTED}, {{"n*i"}, UNSUPPORTED},
    };
    for (const auto& [texts, expected] : cases) {
        const symbolic::Subset s = subset(texts);
        std::string shown;
        for (const char* text : texts) shown += std::string(text) + ";";
        EXPECT_EQ(HighwayTransform::classify_memlet_access_type(s, i, locals), expected) << shown;
    }
}

// y = a*x + y over doubles: applied, with no properties and only the "applied" report.
TEST_F(HighwayTransformTest, TriadBecomesHighwayWithoutProperties) {
    array("x");
    array("y");
    scalar("a");
    // A local that carries a * x[i] from the first tasklet to the second. Writing it is accepted,
    // whereas writing a scalar argument is among the refusals below.
    scalar("t", PrimitiveType::Double, false);
    scf::Map& map = this->map();
    tasklet(map.root(), data_flow::fp_mul, "t", {"a", "x[i]"});
    tasklet(map.root(), data_flow::fp_add, "y[i]", {"t", "y[i]"});
    ASSERT_TRUE(applies(map));
    EXPECT_EQ(map.schedule_type().value(), "HIGHWAY");
    EXPECT_TRUE(map.schedule_type().properties().empty());
    // Compares the whole list, so an additional report would fail the test too.
    EXPECT_EQ(reports.events, std::vector<std::string>{"applied HighwayTransform"});
}

TEST(HighwayTransformBounds, UpperBoundsInEitherSpellingApply) {
    // The bound may be inclusive, have the variable on the right, or be a conjunction of two upper
    // bounds.
    for (const char* condition : {"i <= n", "n > i", "n >= i", "i < n && i < 2*n"}) {
        HighwayFixture f;
        f.array("x");
        // The text of the conjunction serves only as a switch and as the failure message. Its two
        // halves are written out again below and joined with And, so a change to the text must be
        // repeated there.
        scf::Map& map = f.builder.add_map(
            f.root, symbolic::symbol("i"),
            std::string(condition).find("&&") == std::string::npos
                ? HighwayFixture::condition_of(condition)
                : symbolic::And(HighwayFixture::condition_of("i < n"),
                                HighwayFixture::condition_of("i < 2*n")),
            symbolic::integer(0), symbolic::parse("i + 1"), scf::ScheduleType_Sequential::create());
        f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
        analysis::AnalysisManager manager(f.function);
        EXPECT_TRUE(HighwayTransform(map).can_be_applied(f.builder, manager)) << condition;
    }
}

// Each case builds one map that must stay sequential, with the reason that starts as given.
TEST_F(HighwayTransformTest, Refusals) {
    // The builder is stored as a function so that it runs later, in the fixture made for its case.
    // The lambdas spell out the return type scf::Map&, since a deduced one would be a value and
    // not a reference to the map in the function. The reason is a prefix because many messages end
    // in an element ID or a node type.
    struct Case {
        const char* name;
        std::function<scf::Map&(HighwayFixture&)> build;
        std::string reason;
    };
    using F = HighwayFixture;
    const std::vector<Case> cases = {
        {"not sequential",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map();
             f.builder.update_schedule_type(map, scf::ScheduleType("CPU_PARALLEL"));
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "not sequential"},
        {"step of two",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map("i < n", "i + 2");
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "not contiguous"},
        // The step's sign is known only at run time.
        {"step of either sign",
         [](F& f) -> scf::Map& {
             f.scalar("s", PrimitiveType::Int64);
             scf::Map& map = f.builder.add_map(
                 f.root, symbolic::symbol("i"),
                 either_sign_condition(symbolic::symbol("i"), symbolic::symbol("n"),
                                       symbolic::symbol("s")),
                 symbolic::integer(0), symbolic::parse("i + s"),
                 scf::ScheduleType_Sequential::create());
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "not contiguous"},
        {"inequality as condition",
         [](F& f) -> scf::Map& {
             // A vector step can jump over n: with 4 lanes and n = 10, i takes the values 0, 4, 8
             // and 12 and never equals n.
             scf::Map& map = f.map("i != n");
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "condition is not an upper bound of the induction variable"},
        {"lower bound as condition",
         [](F& f) -> scf::Map& {
             // As i rises this stays true, so it gives no end that a vector could be checked
             // against.
             scf::Map& map = f.map("i > -5");
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "condition is not an upper bound of the induction variable"},
        {"scalar argument written",
         [](F& f) -> scf::Map& {
             f.scalar("s");
             scf::Map& map = f.map();
             // One scalar has room for one value, while a vector iteration produces one per lane.
             f.tasklet(map.root(), data_flow::fp_neg, "s", {"x[i]"});
             return map;
         },
         "contains non-pointer output argument s"},
        {"branch in the body",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map();
             scf::IfElse& branch = f.builder.add_if_else(map.root());
             f.tasklet(f.builder.add_case(branch, symbolic::Lt(symbolic::symbol("i"),
                                                                symbolic::integer(3))),
                       data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "contains unsupported control flow node of type "},
        {"operation Highway lacks altogether",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int64);
             scf::Map& map = f.map();
             // The dispatcher's tasklet() throws for this operation, so the transformation has to
             // refuse it beforehand, with a report instead of an exception.
             f.tasklet(map.root(), data_flow::int_shl, "k[i]", {"k[i]", "k[i]"});
             return map;
         },
         "contains unsupported tasklet node with element ID "},
        {"C math node of a type without a tag",
         [](F& f) -> scf::Map& {
             f.array("h", PrimitiveType::Half);
             scf::Map& map = f.map();
             // Although sin has a vector form, the refusal names an edge: the Half value moved
             // there has no lane type.
             f.cmath(map.root(), CMathFunction::sin, "h[i]", {"h[i]"}, PrimitiveType::Half);
             return map;
         },
         "moves a value without a Highway lane type on edge with element ID "},
        {"comparison into Bool",
         [](F& f) -> scf::Map& {
             f.array("b", PrimitiveType::Bool);
             scf::Map& map = f.map();
             f.tasklet(map.root(), data_flow::fp_olt, "b[i]", {"x[i]", "#0.0"});
             return map;
         },
         "moves a value without a Highway lane type on edge with element ID "},
        {"comparison into a number",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map();
             // The operands and the result are all doubles here, so the lane types pass and the
             // refusal falls on the tasklet, unlike the Bool case before it.
             f.tasklet(map.root(), data_flow::fp_olt, "x[i]", {"x[i]", "#0.0"});
             return map;
         },
         "tasklet node with element ID "},
        {"induction variable read as data",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int64);
             scf::Map& map = f.map();
             // Broadcasting i would give every lane the same number, where the sequential loop
             // stores i, i + 1, i + 2 and so on.
             f.tasklet(map.root(), data_flow::assign, "k[i]", {"i"});
             return map;
         },
         "reads the induction variable as data on edge with element ID "},
        {"vector stored into one element",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map();
             // x[0] classifies as a broadcast, which is fine for reading but leaves no place for
             // the separate lanes when written.
             f.tasklet(map.root(), data_flow::fp_neg, "x[0]", {"x[i]"});
             return map;
         },
         "stores a whole vector into a single element on edge with element ID "},
        {"index through a local integer",
         [](F& f) -> scf::Map& {
             f.scalar("m", PrimitiveType::Int64, false);
             scf::Map& map = f.map();
             // m is assigned in the body, so x[m] counts as an unsupported access even though n +
             // n is the same in each iteration.
             f.tasklet(map.root(), data_flow::int_add, "m", {"n", "n"});
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[m]"});
             return map;
         },
         "contains unsupported memlet access pattern on edge with element ID "},
        {"operands of different types",
         [](F& f) -> scf::Map& {
             f.array("g", PrimitiveType::Float);
             scf::Map& map = f.map();
             // The mismatch lies within one tasklet, so the tasklet is refused. In the later case
             // of float data beside double data each tasklet is consistent, and the refusal
             // concerns the whole body.
             f.tasklet(map.root(), data_flow::fp_add, "x[i]", {"x[i]", "g[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"conversion to a wider type",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int32);
             scf::Map& map = f.map();
             f.tasklet(map.root(), data_flow::assign, "x[i]", {"k[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"copy between signednesses",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int32);
             f.array("u", PrimitiveType::UInt32);
             scf::Map& map = f.map();
             // Both sides are 32 bits wide, so equal width alone does not make an assignment
             // acceptable.
             f.tasklet(map.root(), data_flow::assign, "u[i]", {"k[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"float data beside double data",
         [](F& f) -> scf::Map& {
             f.array("g", PrimitiveType::Float);
             scf::Map& map = f.map();
             // One loop step must suit all statements: a 256-bit vector holds 8 floats but 4
             // doubles, so no single step fits both.
             f.tasklet(map.root(), data_flow::fp_neg, "g[i]", {"g[i]"});
             f.tasklet(map.root(), data_flow::fp_neg, "x[i]", {"x[i]"});
             return map;
         },
         "mixes element widths"},
        {"integer division",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int32);
             scf::Map& map = f.map();
             f.tasklet(map.root(), data_flow::int_sdiv, "k[i]", {"k[i]", "k[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"8-bit product",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int8);
             scf::Map& map = f.map();
             f.tasklet(map.root(), data_flow::int_mul, "k[i]", {"k[i]", "k[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"unsigned absolute value",
         [](F& f) -> scf::Map& {
             f.array("u", PrimitiveType::UInt32);
             scf::Map& map = f.map();
             f.tasklet(map.root(), data_flow::int_abs, "u[i]", {"u[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"unsigned minimum of signed values",
         [](F& f) -> scf::Map& {
             f.array("k", PrimitiveType::Int32);
             scf::Map& map = f.map();
             // Highway's Min compares by the lane type. For -1 and 1 in signed lanes it gives -1,
             // while the unsigned minimum is 1, because -1 reads as the largest unsigned value.
             f.tasklet(map.root(), data_flow::int_umin, "k[i]", {"k[i]", "k[i]"});
             return map;
         },
         "tasklet node with element ID "},
        {"floating remainder",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map();
             f.tasklet(map.root(), data_flow::fp_rem, "x[i]", {"x[i]", "#3.0"});
             return map;
         },
         "tasklet node with element ID "},
        {"pow, inexact in its composed form",
         [](F& f) -> scf::Map& {
             scf::Map& map = f.map();
             f.cmath(map.root(), CMathFunction::pow, "x[i]", {"x[i]", "#3.0"});
             return map;
         },
         "contains unsupported CMath node with element ID "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HighwayFixture f;
        f.array("x");
        scf::Map& map = c.build(f);
        // Saved before the attempt, since the first case starts as CPU_PARALLEL and must keep that
        // rather than become sequential.
        const std::string schedule = map.schedule_type().value();
        analysis::AnalysisManager manager(f.function);
        // Hides the fixture's member of the same name, so the count below covers this case alone.
        RecordedReports reports;
        HighwayTransform transform(map);
        transform.set_report(&reports);
        // Starts as true so that an exception, which leaves it unassigned, also fails the check
        // for false.
        bool answer = true;
        EXPECT_NO_THROW(answer = transform.try_apply(f.builder, manager));
        EXPECT_FALSE(answer);
        EXPECT_EQ(map.schedule_type().value(), schedule);
        // Guards the access to events[0]. Being an ASSERT, it ends the whole test, so later cases
        // are not tried after it fails.
        ASSERT_EQ(reports.events.size(), 1u);
        EXPECT_TRUE(reports.events[0].starts_with("impossible HighwayTransform: " + c.reason))
            << reports.events[0];
    }
}

TEST_F(HighwayTransformTest, DescriptionNamesTheMapAndReadsBack) {
    array("x");
    scf::Map& map = this->map();
    json description;
    HighwayTransform(map).to_json(description);
    // The map's element ID is spliced in between two raw strings. Both sides are compared as
    // parsed JSON, so spacing and the order of keys do not matter.
    EXPECT_EQ(description, json::parse(R"({"transformation_type": "HighwayTransform",
        "subgraph": {"0": {"element_id": )" + std::to_string(map.element_id()) +
                                       R"(, "type": "map"}}})"));
    // The description holds only the ID, so the builder is needed to find the map in the function
    // again. Writing the result a second time shows that nothing was lost on the way.
    HighwayTransform read = HighwayTransform::from_json(builder, description);
    json again;
    read.to_json(again);
    EXPECT_EQ(again, description);

    // An ID that belongs to no element of this small function must be reported as an error when
    // read, before there is a transformation to apply.
    description["subgraph"]["0"]["element_id"] = 999999;
    EXPECT_THROW(HighwayTransform::from_json(builder, description), std::runtime_error);
}

}  // namespace
}  // namespace velk::transformations
