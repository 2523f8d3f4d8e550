#include "python/py_analysis_manager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/loop_analysis.h"
#include "analysis/users.h"
#include "python/py_replayer.h"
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
    EXPECT_EQ(loops->analysis(), nullptr);  // its function is gone
    manager.invalidate_all();
    EXPECT_EQ(loops->analysis(), nullptr);

    EXPECT_EQ(error_of([&] { PyAnalysisManager again(b); }), moved_message);
}

// A manager whose function one of Python's operations is about to change.
struct Edited {
    std::unique_ptr<PyAnalysisManager> manager;
    std::function<void()> edit;
};

// An operation on a function object made from one_loop().
std::function<Edited()> on_function(std::function<void(PyStructuredVELK&)> operation) {
    return [operation] {
        auto function = std::make_shared<PyStructuredVELK>(one_loop()->move());
        return Edited{std::make_unique<PyAnalysisManager>(function),
                      [function, operation] { operation(*function); }};
    };
}

// Every way Python changes a function between two getter calls, except the compile (its
// driver needs the module's folder; tests/python/test_analysis_manager.py has it).
std::vector<std::pair<std::string, std::function<Edited()>>> edits() {
    return {
        {"builder call",
         [] {
             auto b = one_loop();
             return Edited{std::make_unique<PyAnalysisManager>(b),
                           [b] { add_increment_loop(*b, "j", "B"); }};
         }},
        {"replay through another manager",
         [] {
             auto b = builder_object("one_loop");
             const std::uint64_t loop = add_increment_loop(*b, "i", "A");
             const std::string tiling =
                 nlohmann::json::array(
                     {{{"transformation_type", "LoopTiling"},
                       {"subgraph", {{"0", {{"element_id", loop}, {"type", "for"}}}}},
                       {"parameters", {{"tile_size", 4}}}}})
                     .dump();
             return Edited{std::make_unique<PyAnalysisManager>(b), [b, tiling] {
                               PyAnalysisManager other(b);
                               PyReplayer().apply(*b, other, tiling);
                           }};
         }},
        {"expand", on_function([](PyStructuredVELK& f) { f.expand(); })},
        {"simplify", on_function([](PyStructuredVELK& f) { f.simplify(); })},
        {"normalize", on_function([](PyStructuredVELK& f) { f.normalize(); })},
        {"schedule", on_function([](PyStructuredVELK& f) { f.schedule("openmp", "", nullptr); })},
    };
}

// A handle as the getters hand it out, with a way to read its analysis later.
struct Handed {
    std::shared_ptr<PyAnalysisHandle> handle;
    std::function<const void*()> analysis;
};

template <class T>
std::function<Handed(PyAnalysisManager&)> getter(
    std::shared_ptr<PyAnalysis<T>> (PyAnalysisManager::*get)()) {
    return [get](PyAnalysisManager& manager) {
        std::shared_ptr<PyAnalysis<T>> handle = (manager.*get)();
        return Handed{handle, [handle] { return static_cast<const void*>(handle->analysis()); }};
    };
}

const std::vector<std::pair<std::string, std::function<Handed(PyAnalysisManager&)>>> getters = {
    {"arguments_analysis", getter(&PyAnalysisManager::arguments_analysis)},
    {"assumptions_analysis", getter(&PyAnalysisManager::assumptions_analysis)},
    {"control_flow_analysis", getter(&PyAnalysisManager::control_flow_analysis)},
    {"dominance_analysis", getter(&PyAnalysisManager::dominance_analysis)},
    {"escape_analysis", getter(&PyAnalysisManager::escape_analysis)},
    {"flop_analysis", getter(&PyAnalysisManager::flop_analysis)},
    {"loop_analysis", getter(&PyAnalysisManager::loop_analysis)},
    {"scope_analysis", getter(&PyAnalysisManager::scope_analysis)},
    {"type_analysis", getter(&PyAnalysisManager::type_analysis)},
    {"users", getter(&PyAnalysisManager::users)},
};

// After any edit, each getter, asked first, computes its analysis anew, and the handles from
// before the edit no longer reach their analyses (whose nodes the edit may have freed).
TEST(PyAnalysisManagerTest, NothingFromBeforeAnEditIsHandedOut) {
    for (const auto& [edit_name, make] : edits()) {
        for (std::size_t first = 0; first < getters.size(); ++first) {
            SCOPED_TRACE(edit_name + ", then " + getters[first].first);
            Edited edited = make();
            std::vector<Handed> before;
            for (const auto& [name, get] : getters) before.push_back(get(*edited.manager));
            edited.edit();
            EXPECT_EQ(std::count_if(before.begin(), before.end(),
                                    [](const Handed& held) { return held.analysis(); }),
                      0);

            Handed after;
            ASSERT_NO_THROW(after = getters[first].second(*edited.manager));
            EXPECT_NE(after.handle, before[first].handle);
            EXPECT_NE(after.analysis(), nullptr);
        }

        SCOPED_TRACE(edit_name);
        Edited edited = make();
        edited.manager->loop_analysis();
        edited.edit();
        analysis::AnalysisManager fresh(edited.manager->function());
        EXPECT_EQ(edited.manager->loop_analysis()->analysis()->loops(),
                  fresh.get<analysis::LoopAnalysis>().loops());
    }
}

} // namespace
} // namespace velk::python
