/*
 * Checks how nodes find the code that emits them and how that code is framed by timing and
 * argument capture. Fixture builds small functions, MarkerMapDispatcher stands in for a real
 * emitter by printing a known line, and CapturePlan selects nodes for capture. The tests register
 * emitters or fill plans, generate the source and search it for markers, their order or their
 * absence. The registries are shared by the whole process, so a key registered in one test stays
 * taken for the tests after it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/code_snippet_factory.h"
#include "codegen/dispatchers/library_node_dispatcher_registry.h"
#include "codegen/dispatchers/map_dispatcher_registry.h"
#include "codegen/dispatchers/node_dispatcher_registry.h"
#include "codegen/dispatchers/register_default_dispatchers.h"
#include "codegen/dispatchers/sched_type_map_dispatcher.h"
#include "codegen/dispatchers/sequential_map_dispatcher.h"
#include "codegen/instrumentation/arg_capture_plan.h"
#include "codegen/instrumentation/instrumentation_plan.h"
#include "codegen/language_extensions/cpp_language_extension.h"
#include "codegen/generated_code.h"
#include "types/scalar.h"
#include "support/expect_error.h"

namespace velk::codegen {
namespace {

using velk::test_support::error_of;

namespace scf = structured_control_flow;
using symbolic::Symbol;
using types::PrimitiveType;
using types::Scalar;

Symbol sym(const std::string& name) {
    return symbolic::symbol(name);
}

// A capture plan naming chosen nodes, each without variables.
class CapturePlan : public ArgCapturePlan {
public:
    CapturePlan(StructuredVELK& function, const std::vector<const scf::ControlFlowNode*>& nodes)
        : ArgCapturePlan(function, regions_of(nodes)) {}

private:
    // Static because it runs while the base class is still being initialised, before the object
    // itself can be used. A node missing from the result is one the plan does not capture.
    static Regions regions_of(const std::vector<const scf::ControlFlowNode*>& nodes) {
        Regions regions;
        for (const auto* node : nodes) regions.emplace(node, Variables{});
        return regions;
    }
};

// A map dispatcher that writes one recognisable line.
class MarkerMapDispatcher : public NodeDispatcher {
public:
    MarkerMapDispatcher(LanguageExtension& l, StructuredVELK& f, analysis::AnalysisManager& m,
                        scf::Map& map, InstrumentationPlan& i, ArgCapturePlan& c, std::string text)
        : NodeDispatcher(l, f, m, map, i, c), text_(std::move(text)) {}
    // Writes to the main stream alone. The streams for globals and snippets stay untouched, so the
    // line in the function body is the whole effect of this dispatcher.
    void dispatch_node(PrettyPrinter& main, PrettyPrinter&, CodeSnippetFactory&) override {
        main << text_ << std::endl;
    }

private:
    std::string text_;
};

MapDispatcherFactory marker_factory(const std::string& text) {
    // The text is captured by value, since the registry keeps the factory long after the caller's
    // string is gone.
    return [text](LanguageExtension& l, StructuredVELK& f, analysis::AnalysisManager& m,
                  scf::Map& map, InstrumentationPlan& i, ArgCapturePlan& c) {
        return std::make_unique<MarkerMapDispatcher>(l, f, m, map, i, c, text);
    };
}

struct Fixture {
    builder::StructuredVELKBuilder b{"f", FunctionType_CPU};
    StructuredVELK& f = b.subject();

    // The loops and assignments below use i and k, so both containers exist before a test adds any
    // node.
    Fixture() {
        b.add_container("i", Scalar(PrimitiveType::Int64));
        b.add_container("k", Scalar(PrimitiveType::Int64));
    }

    // The condition comes before the initial value in this call: i starts at 0, runs while i < 2
    // and grows by 1, so the body is entered for 0 and 1. The schedule is any string; an unknown
    // one is accepted here and refused only by generation.
    scf::Map& map(const std::string& schedule) {
        auto& m = b.add_map(f.root(), sym("i"), symbolic::Lt(sym("i"), symbolic::integer(2)),
                            symbolic::integer(0), symbolic::add(sym("i"), symbolic::integer(1)),
                            scf::ScheduleType(schedule));
        b.add_block(m.root(), {{sym("k"), sym("i")}});
        return m;
    }
};

TEST(DispatcherRegistries, FirstRegistrationOfAKeyStays) {
    // The defaults have to be in place first. Otherwise the marker registered for SEQUENTIAL below
    // would be the first under that key and would stay.
    register_default_dispatchers();
    auto& maps = MapDispatcherRegistry::instance();
    // An unknown key yields an empty factory and no exception; turning that into an error is left
    // to whoever asks.
    EXPECT_FALSE(maps.get_map_dispatcher("TEST_UNREGISTERED"));

    maps.register_map_dispatcher("TEST_FIRST_STAYS", marker_factory("first();"));
    maps.register_map_dispatcher("TEST_FIRST_STAYS", marker_factory("second();"));
    // Re-registering the defaults leaves the sequential emitter in place.
    maps.register_map_dispatcher("SEQUENTIAL", marker_factory("replaced();"));
    register_default_dispatchers();

    Fixture x;
    x.map("TEST_FIRST_STAYS");
    x.map("SEQUENTIAL");
    const std::string source = test_support::generate_files(x.f).source;
    EXPECT_NE(source.find("    first();\n"), std::string::npos) << source;
    // This comment line comes from the built-in sequential emitter, which shows that it still
    // answers for its key.
    EXPECT_NE(source.find("    // Map\n"), std::string::npos) << source;
    EXPECT_EQ(source.find("second();"), std::string::npos);
    EXPECT_EQ(source.find("replaced();"), std::string::npos);

    auto& libraries = LibraryNodeDispatcherRegistry::instance();
    // A key is the node's code, two colons and the implementation. NONE adds nothing after the
    // colons, but they remain, so a lookup by the bare code "Memcpy" would use a different key.
    EXPECT_EQ(LibraryNodeDispatcherRegistry::key(data_flow::LibraryNodeCode("Memcpy"),
                                                 data_flow::ImplementationType_NONE),
              "Memcpy::");
    EXPECT_EQ(LibraryNodeDispatcherRegistry::key(data_flow::LibraryNodeCode("DOT"),
                                                 data_flow::ImplementationType_BLAS),
              "DOT::BLAS");
    // Tensor nodes are always expanded: none has an emitter.
    EXPECT_FALSE(libraries.get_library_node_dispatcher("ml::Add::"));
}

TEST(DispatcherRegistries, UnknownKindsAreRefused) {
    Fixture x;
    x.map("TEST_NO_SUCH_SCHEDULE");
    // Besides failing on the schedule, this call registers the default dispatchers on its way, and
    // the SEQUENTIAL map further down relies on them.
    EXPECT_EQ(error_of([&] { test_support::generate_files(x.f); }),
              "Unsupported map schedule type: TEST_NO_SUCH_SCHEDULE");

    // A subclass is a key of its own.
    struct OtherBreak : scf::Break {
        using scf::Break::Break;
    };
    // The node is never added to the function; it is handed straight to create_dispatcher. Being a
    // Break by inheritance does not help it, as the lookup goes by its exact type.
    OtherBreak node(99, DebugInfo());
    CPPLanguageExtension ext(x.f, "");
    analysis::AnalysisManager manager(x.f);
    auto instrumentation = InstrumentationPlan::none(x.f);
    auto capture = ArgCapturePlan::none(x.f);
    const std::string message =
        error_of([&] { create_dispatcher(ext, x.f, manager, node, *instrumentation, *capture); });
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix. The class name is then looked for anywhere in the message, because the rest of its
    // spelling is not fixed.
    EXPECT_EQ(message.rfind("Unsupported control flow node: ", 0), 0u) << message;
    EXPECT_NE(message.find("OtherBreak"), std::string::npos) << message;

    auto& map = x.map("SEQUENTIAL");
    // This dispatcher only chooses a delegate by the map's schedule. It emits nothing itself, so
    // calling its dispatch_node directly is an error, while questions about the region are passed
    // on.
    SchedTypeMapDispatcher dispatcher(ext, x.f, manager, map, *instrumentation, *capture);
    PrettyPrinter main, globals;
    CodeSnippetFactory snippets;
    EXPECT_EQ(error_of([&] { dispatcher.dispatch_node(main, globals, snippets); }),
              "MapDispatcher::dispatch_node not implemented");
    // Its region information is the delegate's.
    EXPECT_EQ(dispatcher.instrumentation_info().element_type().value(), "map");
}

// Capture has to be outermost, so that the time spent recording arguments is not counted as time
// of the loop.
TEST(DispatcherFraming, CaptureEnclosesTimingWhichEnclosesTheCode) {
    register_default_dispatchers();
    Fixture x;
    auto& loop = x.b.add_for(x.f.root(), sym("i"), symbolic::Lt(sym("i"), symbolic::integer(3)),
                             symbolic::integer(0), symbolic::add(sym("i"), symbolic::integer(1)));
    x.b.add_block(loop.root(), {{sym("k"), sym("i")}});
    auto& map = x.map("SEQUENTIAL");
    // Added last to the root, so the function's closing brace follows it directly; the final check
    // depends on that.
    auto& plain = x.b.add_block(x.f.root(), {{sym("k"), symbolic::integer(7)}});

    auto instrumentation = InstrumentationPlan::none(x.f);
    instrumentation->update(loop, InstrumentationEventType::CPU);
    instrumentation->update(map, InstrumentationEventType::CPU);
    CapturePlan capture(x.f, {&loop, &map});
    x.f.add_metadata("arg_capture_path", "/tmp/capture");
    const std::string text = test_support::generate_files(x.f, *instrumentation, capture).source;

    const std::string id = std::to_string(loop.element_id());
    const std::vector<std::string> order = {
        "const bool __tovan_cap_en_" + id,
        "long long __tovan_f_" + id + "_id = __tovan_instrumentation_init(",
        "for(i = 0;i < 3;i = 1 + i)",
        "__tovan_instrumentation_finalize(__tovan_f_" + id + "_id);",
        "__tovan_capture_end(__capture_ctx);",
    };
    std::size_t at = 0;
    for (const std::string& marker : order) {
        // Each search starts behind the previous match, so finding all markers also proves their
        // order. A marker of 20 characters found at 100 makes the next search start at 120.
        const auto found = text.find(marker, at);
        ASSERT_NE(found, std::string::npos) << marker << "\n" << text;
        at = found + marker.size();
    }
    EXPECT_NE(text.find("__tovan_f_" + id + "_md.element_type = \"for\";"), std::string::npos);

    // The map is framed once, by its delegate, with the delegate's region information.
    const std::string map_id = std::to_string(map.element_id());
    // The map passes through two dispatchers, the one that chooses and the delegate. If both added
    // a frame, this flag would be declared twice. The " =" in the pattern picks the declaration
    // and keeps id 1 from matching id 12.
    const auto first = text.find("__tovan_cap_en_" + map_id + " =");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("__tovan_cap_en_" + map_id + " =", first + 1), std::string::npos);
    EXPECT_NE(text.find("__tovan_f_" + map_id + "_md.element_type = \"map\";"), std::string::npos);
    EXPECT_EQ(text.find("_md.element_type = \"unknown\""), std::string::npos);

    // A node neither plan names gets exactly its own code.
    EXPECT_NE(text.find("__capture_ctx);\n{\n    k = 7;\n}\n\n}\n"), std::string::npos) << text;
    (void)plain;
}

} // namespace
} // namespace velk::codegen
