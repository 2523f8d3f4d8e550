#include "python/py_analysis_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "python/py_structured_velk.h"
#include "python/python_object_fixture.h"
#include "support/expect_error.h"

namespace velk::python {
namespace {

using namespace test_support;

const std::string moved_message = "StructuredVELKBuilder: the function was already moved";

std::shared_ptr<PyStructuredVELKBuilder> one_loop() {
    auto b = builder_object("one_loop");
    add_increment_loop(*b, "i", "A");
    return b;
}

// Each getter fills its own slot and answers from it until invalidate_all().
TEST(PyAnalysisManagerTest, EveryGetterHandsOutOneHandlePerKind) {
    PyAnalysisManager manager(one_loop());
    const auto handles = [&] {
        return std::vector<const PyAnalysisHandle*>{
            manager.arguments_analysis().get(), manager.assumptions_analysis().get(),
            manager.control_flow_analysis().get(), manager.dominance_analysis().get(),
            manager.escape_analysis().get(),    manager.flop_analysis().get(),
            manager.loop_analysis().get(),      manager.scope_analysis().get(),
            manager.type_analysis().get(),      manager.users().get()};
    };
    const std::vector<const PyAnalysisHandle*> first = handles();
    EXPECT_EQ(handles(), first);
    EXPECT_EQ(std::set<const PyAnalysisHandle*>(first.begin(), first.end()).size(), 10u);
    // The handle shows the analysis the core manager caches.
    EXPECT_EQ(manager.users()->analysis(), &manager.manager().get<analysis::Users>());
    EXPECT_EQ(manager.loop_analysis()->analysis()->outermost_loops().size(), 1u);
}

// A handle alone keeps the manager, its cache and the builder with the function alive.
TEST(PyAnalysisManagerTest, AHandleOutlivesEverythingElse) {
    auto b = one_loop();
    auto manager = std::make_unique<PyAnalysisManager>(b);
    std::shared_ptr<PyLoopAnalysis> loops = manager->loop_analysis();
    manager.reset();
    b.reset();
    ASSERT_NE(loops->analysis(), nullptr);
    EXPECT_EQ(loops->analysis()->outermost_loops().size(), 1u);

    auto function = std::make_shared<PyStructuredVELK>(one_loop()->move());
    manager = std::make_unique<PyAnalysisManager>(function);
    std::shared_ptr<PyUsers> users = manager->users();
    manager.reset();
    function.reset();
    ASSERT_NE(users->analysis(), nullptr);
    EXPECT_FALSE(users->analysis()->writes("A").empty());
}

// invalidate_all() empties the handles it discards; they stay valid objects, and the next
// getter call hands out a new handle over a new analysis.
TEST(PyAnalysisManagerTest, InvalidateAllDetachesTheHandlesItDiscards) {
    PyAnalysisManager manager(one_loop());
    std::shared_ptr<PyUsers> old = manager.users();
    manager.invalidate_all();
    EXPECT_EQ(old->analysis(), nullptr);
    std::shared_ptr<PyUsers> fresh = manager.users();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->analysis(), &manager.manager().get<analysis::Users>());
}

// Once the builder has moved its function away (and the function may be gone), the manager
// refuses to use it; it can still be emptied and destroyed with its handles.
TEST(PyAnalysisManagerTest, AManagerOverAMovedBuilderIsRefused) {
    auto b = one_loop();
    PyAnalysisManager manager(b);
    std::shared_ptr<PyLoopAnalysis> loops = manager.loop_analysis();
    manager.scope_analysis();
    { PyStructuredVELK dropped = b->move(); }

    for (const auto& step : std::vector<std::function<void()>>{
             [&] { manager.loop_analysis(); }, [&] { manager.users(); },
             [&] { manager.manager(); }, [&] { manager.function(); }}) {
        EXPECT_THROW(step(), std::runtime_error);
        EXPECT_EQ(error_of(step), moved_message);
    }
    EXPECT_NE(loops->analysis(), nullptr);  // held, never read again
    manager.invalidate_all();
    EXPECT_EQ(loops->analysis(), nullptr);

    EXPECT_EQ(error_of([&] { PyAnalysisManager again(b); }), moved_message);
}

} // namespace
} // namespace velk::python
