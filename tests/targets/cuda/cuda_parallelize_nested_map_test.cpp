/*
 * Checks the step that turns a sequential map directly under a CUDA map into the kernel's next
 * axis. A table of nests tells where the transformation may be applied, one test applies it from
 * the outside in and reads back the schedule properties, and the last takes its JSON description
 * through a round trip and through malformed input. The table builds a new fixture for each case,
 * so no nest influences another.
 */
#include "targets/cuda/cuda_parallelize_nested_map.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "passes/scheduler/scheduler_fixture.h"
#include "support/expect_error.h"
#include "targets/cuda/schedule_type_cuda.h"
#include "transformations/transformation_exceptions.h"

namespace velk::transformations {
namespace {

using namespace test_support;
using cuda::ScheduleType_CUDA;
using nlohmann::json;

struct NestedMaps : SchedulerFixture {
    // Makes the map a kernel axis.
    scf::Map& on(scf::Map& map, cuda::CUDADimension dimension) {
        // The new schedule replaces the old one whole and sets no block size. The same map is
        // returned so that calls can be nested while building.
        scf::ScheduleType schedule_type(ScheduleType_CUDA::value());
        ScheduleType_CUDA::dimension(schedule_type, dimension);
        builder.update_schedule_type(map, schedule_type);
        return map;
    }
    // A sequential map over indvar < bound with an empty body.
    scf::Map& bare(scf::Sequence& parent, const std::string& indvar, const std::string& bound = "N",
                   const std::string& init = "0", const std::string& step = "1") {
        return builder.add_map(parent, s(indvar), lt(indvar, bound), symbolic::parse(init),
                               symbolic::parse(indvar + " + " + step),
                               scf::ScheduleType_Sequential::create());
    }
    bool applicable(scf::Map& map) {
        // Asks without applying, so the map can still be inspected or transformed afterwards.
        return CUDAParallelizeNestedMap(map, 8).can_be_applied(builder, manager);
    }
};

struct NestedMapTest : NestedMaps, ::testing::Test {};

TEST_F(NestedMapTest, Applicability) {
    struct Case {
        const char* name;
        std::function<scf::Map&(NestedMaps&)> build;  // gives the nested map
        bool applicable;
    };
    const std::vector<Case> cases = {
        {"under X",
         [](NestedMaps& t) -> scf::Map& {
             return t.map_of(t.on(t.bare(t.root, "i"), cuda::X).root(), "j");
         },
         true},
        {"under Y",
         [](NestedMaps& t) -> scf::Map& {
             return t.map_of(t.on(t.bare(t.root, "i"), cuda::Y).root(), "j");
         },
         true},
        {"under Z",
         [](NestedMaps& t) -> scf::Map& {
             // Z is the last of the three axes, so there is no next one to hand out.
             return t.map_of(t.on(t.bare(t.root, "i"), cuda::Z).root(), "j");
         },
         false},
        {"triangular",
         [](NestedMaps& t) -> scf::Map& {
             // The grid is fixed once at launch, for all threads. A bound that depends on i would
             // need a different extent for each X thread.
             return t.bare(t.on(t.bare(t.root, "i"), cuda::X).root(), "j", "i");
         },
         false},
        {"bound from two levels up",
         [](NestedMaps& t) -> scf::Map& {
             auto& middle = t.on(t.bare(t.on(t.bare(t.root, "i"), cuda::X).root(), "j"), cuda::Y);
             // The bound skips the direct parent j and uses i from the X map, so looking at the
             // parent's variable alone would miss it.
             return t.bare(middle.root(), "k", "i");
         },
         false},
        {"bound from a For around the kernel",
         [](NestedMaps& t) -> scf::Map& {
             // Here k belongs to a loop outside the kernel. Its value is settled before each
             // launch, so the extent is the same for all threads.
             auto& around = t.loop(t.root, "k", "N");
             return t.bare(t.on(t.bare(around.root(), "i"), cuda::X).root(), "j", "k");
         },
         true},
        {"start 1",
         [](NestedMaps& t) -> scf::Map& {
             // The kernel emitter accepts just maps that start at 0 and step by 1, so other maps
             // have to be turned away here already.
             return t.bare(t.on(t.bare(t.root, "i"), cuda::X).root(), "j", "N", "1");
         },
         false},
        {"step 2",
         [](NestedMaps& t) -> scf::Map& {
             return t.bare(t.on(t.bare(t.root, "i"), cuda::X).root(), "j", "N", "0", "2");
         },
         false},
        {"no canonical bound",
         [](NestedMaps& t) -> scf::Map& {
             auto& kernel = t.on(t.bare(t.root, "i"), cuda::X);
             // An inequality gives no upper bound from which the number of iterations could be
             // read.
             return t.builder.add_map(kernel.root(), s("j"), symbolic::Ne(s("j"), s("N")), n(0),
                                      symbolic::parse("j + 1"),
                                      scf::ScheduleType_Sequential::create());
         },
         false},
        {"parent is a For in the kernel",
         [](NestedMaps& t) -> scf::Map& {
             auto& kernel = t.on(t.bare(t.root, "i"), cuda::X);
             return t.map_of(t.loop(kernel.root(), "k", "N").root(), "j");
         },
         false},
        {"parent is sequential",
         [](NestedMaps& t) -> scf::Map& { return t.map_of(t.bare(t.root, "i").root(), "j"); },
         false},
        {"already scheduled",
         [](NestedMaps& t) -> scf::Map& {
             auto& kernel = t.on(t.bare(t.root, "i"), cuda::X);
             return t.on(t.map_of(kernel.root(), "j"), cuda::Y);
         },
         false},
        // Beside the nested map, a statement would run once per thread of the new axis.
        {"a statement beside it",
         [](NestedMaps& t) -> scf::Map& {
             auto& kernel = t.on(t.bare(t.root, "i"), cuda::X);
             t.copy(kernel.root(), "B[i]", "x");
             return t.map_of(kernel.root(), "j");
         },
         false},
        {"a symbol assignment after it",
         [](NestedMaps& t) -> scf::Map& {
             auto& kernel = t.on(t.bare(t.root, "i"), cuda::X);
             auto& nested = t.map_of(kernel.root(), "j");
             // The assignment sits on the transition after the nested map and not in a block. The
             // kernel still has a single child, so counting children would not reveal it.
             kernel.root().at(0).second.assignments().emplace(s("k"), n(1));
             return nested;
         },
         false},
        {"a sibling map",
         [](NestedMaps& t) -> scf::Map& {
             auto& kernel = t.on(t.bare(t.root, "i"), cuda::X);
             // Two maps side by side mean that neither is the whole body of the kernel.
             t.map_of(kernel.root(), "k");
             return t.map_of(kernel.root(), "j");
         },
         false},
    };
    for (const Case& c : cases) {
        NestedMaps t;
        scf::Map& map = c.build(t);
        EXPECT_EQ(t.applicable(map), c.applicable) << c.name;
    }
}

TEST_F(NestedMapTest, TakesTheNextAxis) {
    auto& outer = on(bare(root, "i"), cuda::X);
    auto& middle = bare(outer.root(), "j");
    auto& inner = map_of(middle.root(), "k");
    EXPECT_FALSE(applicable(inner));  // its parent is not a kernel axis yet
    ASSERT_TRUE(applicable(middle));
    // The axes have to be taken from the outside in: only after the middle map has become Y does
    // the inner one have a CUDA parent.
    CUDAParallelizeNestedMap(middle, 8).apply(builder, manager);
    ASSERT_TRUE(applicable(inner));
    // A block size given to the constructor is stored as it comes, here 0; the range check tested
    // below belongs to from_json.
    CUDAParallelizeNestedMap(inner, 0).apply(builder, manager);
    EXPECT_EQ(middle.schedule_type().properties(), (std::unordered_map<std::string, std::string>{
                                                       {"dimension", "1"}, {"block_size", "8"}}));
    EXPECT_EQ(inner.schedule_type().properties(), (std::unordered_map<std::string, std::string>{
                                                      {"dimension", "2"}, {"block_size", "0"}}));

    auto& z = on(bare(root, "k2"), cuda::Z);
    auto& under_z = map_of(z.root(), "j2");
    // The analyses were computed before these two maps were added, so they are dropped to make the
    // new nest visible.
    manager.invalidate_all();
    expect_invalid([&] { CUDAParallelizeNestedMap(under_z, 8).apply(builder, manager); },
                   "Parent loop is Z dimension, cannot parallelize nested map.");
    // The refusal comes before the schedule is touched, so the map stays sequential.
    EXPECT_EQ(under_z.schedule_type().value(), "SEQUENTIAL");
}

TEST_F(NestedMapTest, Description) {
    auto& map = map_of(on(bare(root, "i"), cuda::X).root(), "j");
    // Element IDs are handed out while building, so the expected JSON is put together around the
    // actual one.
    const std::string id = std::to_string(map.element_id());
    json description;
    CUDAParallelizeNestedMap(map, 8).to_json(description);
    EXPECT_EQ(
        description,
        json::parse(R"({"block_size": 8, "loop": )" + id +
                    R"(, "parameters": {"block_size": 8}, "subgraph": {"0": {"element_id": )" + id +
                    R"(, "type": "map"}}, "transformation_type": "CUDAParallelizeNestedMap"})"));
    json back;
    CUDAParallelizeNestedMap::from_json(builder, description).to_json(back);
    EXPECT_EQ(back, description);
    // The flat pair of loop and block size is enough as input. Writing it out again adds the
    // parameters, the subgraph and the type.
    json plain = json::parse(R"({"loop": )" + id + R"(, "block_size": 8})");
    back = json();
    CUDAParallelizeNestedMap::from_json(builder, plain).to_json(back);
    EXPECT_EQ(back, description);

    // The description leaves out the block size, for which there is no default.
    EXPECT_THROW(CUDAParallelizeNestedMap::from_json(builder, json::parse(R"({"loop": 1})")),
                 InvalidTransformationDescriptionException);
    // Each size is pasted in as a plain JSON number and has to come back unchanged at the end of
    // the message.
    for (const char* size : {"0", "-8", "1025"}) {
        EXPECT_EQ(error_of([&] {
                      CUDAParallelizeNestedMap::from_json(
                          builder, json::parse(R"({"loop": )" + id + R"(, "block_size": )" +
                                               size + "}"));
                  }),
                  std::string("Transformation description has \"block_size\" out of range: ") +
                      size);
    }
    EXPECT_EQ(error_of([&] {
                  CUDAParallelizeNestedMap::from_json(
                      builder, json::parse(R"({"loop": 999999, "block_size": 8})"));
              }),
              "Element with ID 999999 not found.");
    // This ID does exist but names the block in the map's body, so the lookup succeeds and the
    // check for a loop is what fails.
    const std::string block_id = std::to_string(map.root().at(0).first.element_id());
    EXPECT_EQ(error_of([&] {
                  CUDAParallelizeNestedMap::from_json(
                      builder, json::parse(R"({"loop": )" + block_id + R"(, "block_size": 8})"));
              }),
              "Element with ID " + block_id + " is not a loop.");
}

}  // namespace
}  // namespace velk::transformations
