/*
 * Runs CUDATransform on small maps built with the scheduler fixture and checks what it leaves in
 * the function. A test builds a map, asks can_be_applied, and calls apply only once that has
 * agreed. The root sequence is then flattened into one string per child, so the transfers around
 * the map and their order can be compared as plain text. Further tests collect the reason given
 * for each refused map, call the device hooks without apply, and send a transformation through
 * JSON and back.
 */
#include "targets/cuda/cuda_transform.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/scope_analysis.h"
#include "ir/structured_control_flow/block.h"
#include "library_nodes/math/blas/dot_node.h"
#include "passes/scheduler/scheduler_fixture.h"
#include "support/expect_error.h"
#include "targets/cuda/cuda_data_offloading_node.h"
#include "targets/cuda/schedule_type_cuda.h"
#include "transformations/transformation_exceptions.h"
#include "types/structure.h"

namespace velk::cuda {
namespace {

using namespace test_support;
using nlohmann::json;

// Keeps the reports in call order, so a test can check their number as well as their text. The
// using declarations are needed because overriding one overload would otherwise hide the base's
// others of the same name.
struct Reports : PassReportConsumer {
    using PassReportConsumer::transform_applied;
    using PassReportConsumer::transform_impossible;
    using PassReportConsumer::transform_possible;

    // The name goes in front of the reason, which is why expected refusals below begin with
    // "CUDATransform: ".
    void transform_impossible(const std::string& name, const std::string& reason) override {
        events.push_back(name + ": " + reason);
    }
    void transform_possible(const std::string&) override { events.push_back("possible"); }
    void transform_applied(const std::string&, const json&) override {
        events.push_back("applied");
    }
    std::vector<std::string> events;
};

// The transfer a block holds, as "source NODE TEXT destination", or its kind.
std::string describe(scf::ControlFlowNode& node) {
    // A block without library nodes yields an empty string. With several, the last one wins, since
    // text is assigned and not appended.
    auto* block = dynamic_cast<scf::Block*>(&node);
    if (block == nullptr) return dynamic_cast<scf::Map*>(&node) ? "map" : "other";
    std::string text;
    for (auto* library_node : block->dataflow().library_nodes()) {
        // The cast is to a reference, so a library node of another kind throws std::bad_cast
        // instead of being described wrongly.
        auto& offloading = dynamic_cast<CUDADataOffloadingNode&>(*library_node);
        const auto& graph = block->dataflow();
        // A dash stays for a side that has no edge: an allocation alone reads nothing and prints
        // as "- NONE ALLOC __tovan_cuda_A 8*N dev 0".
        std::string from = "-", to = "-";
        for (const auto& memlet : graph.in_edges(offloading)) {
            from = dynamic_cast<const data_flow::AccessNode&>(memlet.src()).data();
        }
        for (const auto& memlet : graph.out_edges(offloading)) {
            to = dynamic_cast<const data_flow::AccessNode&>(memlet.dst()).data();
        }
        // The 15 characters dropped are "CUDAOffloading " with its space, so "CUDAOffloading H2D
        // ALLOC" becomes "H2D ALLOC". A change to the node's printed name has to be matched here.
        text = from + " " + offloading.toStr().substr(15) + " " + to + " " +
               symcore::str(*offloading.size()) + " dev " + symcore::str(*offloading.device_id());
        // The offset is printed only when it is not zero, so transfers that start at the first
        // byte keep the short form.
        if (!symbolic::eq(offloading.offset(), symbolic::zero())) {
            text += " from " + symcore::str(*offloading.offset());
        }
    }
    return text;
}

// Looks at direct children only: a map is reported as "map" and its body is not entered.
std::vector<std::string> shape(scf::Sequence& sequence) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < sequence.size(); ++i)
        result.push_back(describe(sequence.at(i).first));
    return result;
}

// Kept apart from ::testing::Test so that the refusal test can create a fresh instance for each of
// its cases.
struct Offloads : SchedulerFixture {
    Reports reports;

    // for i < N: B[i] = A[i] + x
    scf::Map& typical() {
        // map_of already puts a child into the body. It is removed so that the addition is what
        // map.root().at(0) returns later.
        scf::Map& map = map_of(root, "i");
        builder.remove_child(map.root(), 0);
        binary(map.root(), "B[i]", data_flow::fp_add, "A[i]", "x");
        return map;
    }
    // Runs the check alone, with a collector of its own, and returns "" when the map is accepted.
    // Either outcome must produce exactly one report. That expectation is not fatal, so a refusal
    // without any report goes on to throw from at(0).
    std::string refusal(scf::Map& map) {
        Reports refused;
        CUDATransform transform(map, false, 32);
        transform.set_report(&refused);
        const bool applies = transform.can_be_applied(builder, manager);
        EXPECT_EQ(refused.events.size(), 1u);
        return applies ? "" : refused.events.at(0);
    }
};

struct CUDATransformTest : Offloads, ::testing::Test {};

// Counts access nodes and library nodes alike by walking the range, so one transfer end plus its
// offloading node gives 2.
std::size_t count(const data_flow::DataFlowGraph& graph) {
    return static_cast<std::size_t>(std::distance(graph.nodes().begin(), graph.nodes().end()));
}

TEST_F(CUDATransformTest, OffloadsTheMapAndItsArrays) {
    scf::Map& map = typical();
    CUDATransform transform(map, false, 32);
    transform.set_report(&reports);
    // A fatal assertion, because apply must not run on a map that the check has refused.
    ASSERT_TRUE(transform.can_be_applied(builder, manager));
    transform.apply(builder, manager);
    EXPECT_EQ(reports.events, (std::vector<std::string>{"possible", "applied"}));

    EXPECT_EQ(map.schedule_type().value(), "CUDA");
    // The whole property table is compared, so an additional property would fail the test too. The
    // 32 is the constructor's last argument stored as text.
    EXPECT_EQ(map.schedule_type().properties(), (std::unordered_map<std::string, std::string>{
                                                    {"dimension", "0"}, {"block_size", "32"}}));
    for (const char* host : {"A", "B"}) {
        const std::string device = std::string("__tovan_cuda_") + host;
        ASSERT_TRUE(function.exists(device));
        // The device copies must not become arguments, or the function's signature would change
        // for its callers.
        EXPECT_FALSE(function.is_argument(device));
        const types::StorageType& storage = function.type(device).storage_type();
        EXPECT_EQ(storage.value(), "NV_Generic");
        // Eight bytes for each double, with the count clamped at zero: N = 5 gives 40 bytes, and N
        // = -3 gives 0 instead of a negative size.
        EXPECT_EQ(text(storage.allocation_size()), parsed("8*max(0, N)"));
        EXPECT_EQ(storage.allocation(), types::AllocationType_Unmanaged);
        EXPECT_TRUE(function.type(device) == function.type(host));
    }
    // B is copied in although the map only writes it. A is only read, so it is freed without a
    // copy back, and both ends of that node name the device copy. The frees run in the reverse
    // order of the allocations.
    EXPECT_EQ(shape(root), (std::vector<std::string>{
                               "A H2D ALLOC __tovan_cuda_A 8*max(0, N) dev 0",
                               "B H2D ALLOC __tovan_cuda_B 8*max(0, N) dev 0",
                               "map",
                               "__tovan_cuda_B D2H FREE B 8*max(0, N) dev 0",
                               "__tovan_cuda_A NONE FREE __tovan_cuda_A 8*max(0, N) dev 0",
                           }));
    // Inside the map only the device copies are used; scalars keep their names.
    auto& body = dynamic_cast<scf::Block&>(map.root().at(0).first);
    std::vector<std::string> used;
    for (auto* access : body.dataflow().data_nodes()) used.push_back(access->data());
    // Sorted so that the comparison does not depend on the order in which the graph lists its
    // nodes.
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<std::string>{"__tovan_cuda_A", "__tovan_cuda_B", "x"}));
    EXPECT_NO_THROW(function.validate());
}

// Arrays named b, a, c come in as a, b, c and leave as c, b, a; a second map sharing them
// finds their device copies and adds none.
TEST_F(CUDATransformTest, BlocksFollowNameOrderAndDeviceCopiesAreShared) {
    // Added in the order b, a, c, so that an order taken from insertion would differ from the name
    // order expected below.
    for (const char* name : {"b", "a", "c"})
        builder.add_container(name, types::Pointer(f64()), true);
    auto body = [&](scf::Map& map) {
        binary(map.root(), "c[" + map.indvar()->get_name() + "]", data_flow::fp_add,
               "b[" + map.indvar()->get_name() + "]", "a[" + map.indvar()->get_name() + "]");
    };
    scf::Map& first = builder.add_map(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                                      scf::ScheduleType_Sequential::create());
    body(first);
    scf::Map& second = builder.add_map(root, s("j"), lt("j", "N"), n(0), symbolic::parse("j + 1"),
                                       scf::ScheduleType_Sequential::create());
    body(second);
    // Taken after both maps are built, so that any growth comes from the transformations alone.
    const std::size_t containers = function.containers().size();
    for (scf::Map* map : {&first, &second}) {
        CUDATransform transform(*map, false, 0);
        ASSERT_TRUE(transform.can_be_applied(builder, manager));
        transform.apply(builder, manager);
        // The first apply has changed the function, so cached analyses no longer describe it. The
        // second map has to be checked against fresh ones.
        manager.invalidate_all();
    }
    // Three arrays used by two maps would add six containers if the copies were not shared.
    EXPECT_EQ(function.containers().size(), containers + 3);
    // Block size 0 leaves the axis default.
    EXPECT_EQ(first.schedule_type().properties().count("block_size"), 0u);
    EXPECT_EQ(text(ScheduleType_CUDA::block_size(first.schedule_type())), "32");
    const std::vector<std::string> around = {"a H2D ALLOC __tovan_cuda_a 8*max(0, N) dev 0",
                                             "b H2D ALLOC __tovan_cuda_b 8*max(0, N) dev 0",
                                             "c H2D ALLOC __tovan_cuda_c 8*max(0, N) dev 0",
                                             "map",
                                             "__tovan_cuda_c D2H FREE c 8*max(0, N) dev 0",
                                             "__tovan_cuda_b NONE FREE __tovan_cuda_b 8*max(0, N) dev 0",
                                             "__tovan_cuda_a NONE FREE __tovan_cuda_a 8*max(0, N) dev 0"};
    // Only the containers are shared, not their contents: the second map allocates, copies in,
    // copies out and frees all over again.
    std::vector<std::string> twice = around;
    twice.insert(twice.end(), around.begin(), around.end());
    EXPECT_EQ(shape(root), twice);
    EXPECT_NO_THROW(function.validate());
}

// for i < N: B[i + 1] = A[i + 3] + A[i + 2]. A is read from element 2 and B written from
// element 1: the copies start there (the host data before them may not exist), the device
// copies hold everything up to the last element so the map indexes them as before, and
// nothing moves where the map does not run.
TEST_F(CUDATransformTest, CopiesSpanTheAccessedElementsOnly) {
    scf::Map& map =
        builder.add_map(root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 1"),
                        scf::ScheduleType_Sequential::create());
    binary(map.root(), "B[i + 1]", data_flow::fp_add, "A[i + 3]", "A[i + 2]");
    CUDATransform transform(map, false, 32);
    ASSERT_TRUE(transform.can_be_applied(builder, manager));
    transform.apply(builder, manager);
    // A factor that is 1 when the map runs and 0 when it does not: N = 4 gives min(1, 4) = 1,
    // while N = 0 and N = -2 both give 0.
    const std::string runs = parsed("min(1, max(0, N))");
    // The last read is A[i + 3] at i = N - 1, which is element N + 2, so N + 3 elements counted
    // from element 0. N = 4 gives 8 * 7 = 56 bytes. At N = 0 the first factor alone would still
    // ask for 24 bytes, and the second brings it to 0.
    const std::string a_size = parsed("8*max(0, 3 + N)*min(1, max(0, N))");
    // The last write is B[N], so N + 1 elements: N = 4 gives 40 bytes.
    const std::string b_size = parsed("8*max(0, 1 + N)*min(1, max(0, N))");
    EXPECT_EQ(text(function.type("__tovan_cuda_A").storage_type().allocation_size()), a_size);
    EXPECT_EQ(text(function.type("__tovan_cuda_B").storage_type().allocation_size()), b_size);
    // Offsets are in bytes: element 2 of A is 16 and element 1 of B is 8, each multiplied by the
    // same factor as the sizes. The closing free of A has no offset because it copies nothing.
    EXPECT_EQ(shape(root), (std::vector<std::string>{
                               "A H2D ALLOC __tovan_cuda_A " + a_size + " dev 0 from 16*" + runs,
                               "B H2D ALLOC __tovan_cuda_B " + b_size + " dev 0 from 8*" + runs,
                               "map",
                               "__tovan_cuda_B D2H FREE B " + b_size + " dev 0 from 8*" + runs,
                               "__tovan_cuda_A NONE FREE __tovan_cuda_A " + a_size + " dev 0",
                           }));
    EXPECT_NO_THROW(function.validate());
}

TEST_F(CUDATransformTest, AllScalarMapOnlyChangesItsSchedule) {
    scf::Map& map = map_of(root, "i");
    builder.remove_child(map.root(), 0);
    binary(map.root(), "y", data_flow::fp_add, "x", "x");  // y is local to the map
    // A scalar that the map does not touch, present to show that it gets no device copy either.
    builder.add_container("local", f64());
    const std::size_t containers = function.containers().size();
    CUDATransform transform(map, false, 32);
    // The streamed refusal is evaluated only if the assertion fails, and then repeats the check to
    // print its reason.
    ASSERT_TRUE(transform.can_be_applied(builder, manager)) << refusal(map);
    transform.apply(builder, manager);
    EXPECT_EQ(map.schedule_type().value(), "CUDA");
    EXPECT_EQ(function.containers().size(), containers);
    // The map is still the only child: without arrays there is nothing to transfer, so no blocks
    // are put around it.
    EXPECT_EQ(root.size(), 1u);
}

TEST_F(CUDATransformTest, RefusesWhatTheKernelCannotRun) {
    // build receives the fixture as a parameter, since each case runs in a new one. reason leaves
    // out the "CUDATransform: " prefix, which the loop adds.
    struct Case {
        const char* name;
        std::function<scf::Map&(Offloads&)> build;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a scheduled map",
         [](Offloads& t) -> scf::Map& { return t.map_of(t.root, "i", "CPU_PARALLEL"); },
         "not sequential"},
        {"a scalar output",
         [](Offloads& t) -> scf::Map& {
             scf::Map& map = t.map_of(t.root, "i");
             // This use in the root is what makes y an output. The all-scalar test writes the same
             // y without such a use, and its map is accepted.
             t.copy(t.root, "y", "z");  // y is used outside the map
             t.binary(map.root(), "y", data_flow::fp_add, "A[i]", "x");
             return map;
         },
         "scalar output"},
        {"a non-zero start",
         [](Offloads& t) -> scf::Map& {
             // Nothing is added to the body, since the refusal comes from the loop's start value.
             return t.builder.add_map(t.root, s("i"), lt("i", "N"), n(1), symbolic::parse("i + 1"),
                                      scf::ScheduleType_Sequential::create());
         },
         "non zero start"},
        {"a step of 2",
         [](Offloads& t) -> scf::Map& {
             scf::Map& map =
                 t.builder.add_map(t.root, s("i"), lt("i", "N"), n(0), symbolic::parse("i + 2"),
                                   scf::ScheduleType_Sequential::create());
             t.binary(map.root(), "y", data_flow::fp_add, "x", "x");
             return map;
         },
         "its step is not 1"},
        {"no canonical bound",
         [](Offloads& t) -> scf::Map& {
             // With != the condition does not give an upper limit in the way i < N does, even
             // though start and step are the accepted ones.
             scf::Map& map = t.builder.add_map(t.root, s("i"), symbolic::Ne(s("i"), s("N")), n(0),
                                               symbolic::parse("i + 1"),
                                               scf::ScheduleType_Sequential::create());
             t.binary(map.root(), "y", data_flow::fp_add, "x", "x");
             return map;
         },
         "its condition has no canonical bound"},
        {"a structure argument",
         [](Offloads& t) -> scf::Map& {
             t.builder.add_structure("point", false).add_member(f64());
             // pt is an argument holding the structure itself, not a pointer to it, so it fits
             // neither accepted kind.
             t.builder.add_container("pt", types::Structure("point"), true);
             scf::Map& map = t.map_of(t.root, "i");
             t.builder.remove_child(map.root(), 0);
             t.copy_at(map.root(), "A", {"i"}, "pt", {"0"});
             return map;
         },
         "argument pt is neither a scalar nor a pointer"},
        {"a BLAS call",
         [](Offloads& t) -> scf::Map& {
             scf::Map& map = t.map_of(t.root, "i");
             t.builder.add_library_node<math::blas::DotNode>(
                 t.builder.add_block(map.root()), DebugInfo(),
                 data_flow::ImplementationType(data_flow::ImplementationType_BLAS),
                 math::blas::BLAS_Precision::d, s("N"), n(1), n(1));
             return map;
         },
         "its body calls the host (DOT)"},
        {"an offloading node",
         [](Offloads& t) -> scf::Map& {
             // A transfer is itself a library node, so one inside the body is refused like any
             // other host call. The message holds the full node text that describe shortens.
             scf::Map& map = t.map_of(t.root, "i");
             t.builder.add_library_node<CUDADataOffloadingNode>(
                 t.builder.add_block(map.root()), DebugInfo(), n(8), n(0),
                 offloading::DataTransferDirection::NONE, offloading::BufferLifecycle::NO_CHANGE);
             return map;
         },
         "its body calls the host (CUDAOffloading NONE NO_CHANGE)"},
        {"a nested map already scheduled",
         [](Offloads& t) -> scf::Map& {
             scf::Map& map = t.map_of(t.root, "i");
             // The inner map's schedule is what matters here; the outer one is still sequential.
             t.map_of(map.root(), "j", "CUDA");
             return map;
         },
         "its body holds a map scheduled CUDA"},
        // The toolkit's compiler refuses the spellings of these kinds in a kernel.
        {"a half-precision array",
         [](Offloads& t) -> scf::Map& {
             t.builder.add_container("H", types::Pointer(types::Scalar(types::PrimitiveType::Half)),
                                     true);
             scf::Map& map = t.map_of(t.root, "i");
             t.copy(map.root(), "H[i]", "x");
             return map;
         },
         "it uses half-precision data (H)"},
        {"a bfloat16 temporary",
         [](Offloads& t) -> scf::Map& {
             // Unlike H above, h is neither an array nor an argument: a scalar that only passes a
             // value on inside the body is refused as well.
             t.builder.add_container("h", types::Scalar(types::PrimitiveType::BFloat));
             scf::Map& map = t.map_of(t.root, "i");
             t.copy(map.root(), "h", "x");
             t.copy(map.root(), "A[i]", "h");
             return map;
         },
         "it uses half-precision data (h)"},
    };
    for (const Case& c : cases) {
        // A new fixture for every case, so that containers and maps added by one cannot influence
        // the answer for the next.
        Offloads t;
        scf::Map& map = c.build(t);
        EXPECT_EQ(t.refusal(map), c.reason.empty() ? "" : "CUDATransform: " + c.reason) << c.name;
        // A refused check must leave the function as it was, without a device copy already added.
        EXPECT_FALSE(t.function.exists("__tovan_cuda_A")) << c.name;
    }
}

TEST_F(CUDATransformTest, HooksAlone) {
    scf::Map& map = typical();
    CUDATransform transform(map, false, 32);
    scf::Block& block = builder.add_block(root);
    // Setup and teardown add no node to the block they are given, so the count stays at zero.
    transform.setup_device(builder, block);
    transform.teardown_device(builder, block);
    EXPECT_EQ(count(block.dataflow()), 0u);

    // An allocation alone: the device copy has no allocation size; a second one adds no container.
    transform.allocate_device_arg(builder, block, "A", "__tovan_cuda_A", symbolic::parse("8*N"));
    EXPECT_EQ(describe(block), "- NONE ALLOC __tovan_cuda_A 8*N dev 0");
    EXPECT_TRUE(function.type("__tovan_cuda_A").storage_type().allocation_size().is_null());
    scf::Block& again = builder.add_block(root);
    transform.allocate_device_arg(builder, again, "A", "__tovan_cuda_A", symbolic::parse("8*N"));
    // The offloading node and its access to the device copy. The block gets its own nodes even
    // though the container already existed.
    EXPECT_EQ(count(again.dataflow()), 2u);

    scf::Block& in = builder.add_block(root);
    // The block is the last argument here but the second one in copy_from_device. In both calls
    // the host name comes before the device name, whichever way the data moves.
    transform.copy_to_device(builder, "A", "__tovan_cuda_A", symbolic::parse("8*N"), n(0), in);
    // NO_CHANGE shows that a copy by itself neither allocates nor frees; combining the two is left
    // to apply.
    EXPECT_EQ(describe(in), "A H2D NO_CHANGE __tovan_cuda_A 8*N dev 0");
    scf::Block& out = builder.add_block(root);
    transform.copy_from_device(builder, out, "A", "__tovan_cuda_A", symbolic::parse("8*N"), n(0));
    EXPECT_EQ(describe(out), "__tovan_cuda_A D2H NO_CHANGE A 8*N dev 0");
    EXPECT_NO_THROW(function.validate());
}

TEST_F(CUDATransformTest, Description) {
    scf::Map& map = typical();
    json description;
    CUDATransform(map, false, 32).to_json(description);
    // Compared as parsed JSON, so the order of keys and the spacing do not matter.
    EXPECT_EQ(
        description,
        json::parse(R"({"parameters": {"block_size": 32}, "subgraph": {"0": {"element_id": )" +
                    std::to_string(map.element_id()) +
                    R"(, "type": "map"}}, "transformation_type": "CUDATransform"})"));
    // Written out again after reading, so whatever from_json lost or altered would show up as a
    // difference.
    json back;
    CUDATransform::from_json(builder, description).to_json(back);
    EXPECT_EQ(back, description);

    json missing = description;
    missing["parameters"].erase("block_size");
    EXPECT_THROW(CUDATransform::from_json(builder, missing),
                 transformations::InvalidTransformationDescriptionException);
    // A size the device's block cannot hold was written into the map, narrowed or negative.
    for (const json& size : {json(-32), json(1025), json(4294967328LL)}) {
        // 1025 is one above the limit of 1024. 4294967328 is 2^32 + 32, which would become an
        // acceptable 32 if it were cut to 32 bits before the range check.
        json beyond = description;
        beyond["parameters"]["block_size"] = size;
        EXPECT_EQ(error_of([&] { CUDATransform::from_json(builder, beyond); }),
                  "Transformation description has \"block_size\" out of range: " + size.dump());
    }
    json unknown = description;
    unknown["subgraph"]["0"]["element_id"] = 999999;
    EXPECT_EQ(error_of([&] { CUDATransform::from_json(builder, unknown); }),
              "Element with ID 999999 not found.");
    json block = description;
    // This ID does exist, but it belongs to the block inside the map, so the lookup succeeds and
    // the kind check has to refuse it.
    block["subgraph"]["0"]["element_id"] = map.root().at(0).first.element_id();
    EXPECT_EQ(error_of([&] { CUDATransform::from_json(builder, block); }),
              "Element with ID " + std::to_string(map.root().at(0).first.element_id()) +
                  " is not a Map.");
}

}  // namespace
}  // namespace velk::cuda
