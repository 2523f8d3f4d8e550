#pragma once

// The objects behind the Python class AnalysisManager and its ten analysis handles. Python may
// drop them in any order and keep a handle across invalidate_all() or a replay, so ownership is
// shared: every handle keeps the core manager and the object holding its function alive, and
// a handle whose analysis the manager discarded stays a valid, empty object. Python may also
// change the function between two getter calls (builder calls, expand, simplify, a replay...);
// the object holding the function counts a revision at each, and no getter or handle hands out
// an analysis of another revision: its nodes may be gone (tests in
// tests/python/py_analysis_manager_test.cpp and tests/python/test_analysis_manager.py).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace velk {

class StructuredVELK;

namespace analysis {
class AnalysisManager;
class ArgumentsAnalysis;
class AssumptionsAnalysis;
class ControlFlowAnalysis;
class DominanceAnalysis;
class EscapeAnalysis;
class FlopAnalysis;
class LoopAnalysis;
class ScopeAnalysis;
class TypeAnalysis;
class Users;
} // namespace analysis

namespace python {

class PyStructuredVELK;
class PyStructuredVELKBuilder;

// The core manager together with the object whose function it analyses (one of the two).
// The manager is declared last, so its analyses go before the function can.
struct PyAnalysisCore;

// One analysis handed out by a PyAnalysisManager.
class PyAnalysisHandle {
public:
    virtual ~PyAnalysisHandle() = default;

protected:
    PyAnalysisHandle(std::shared_ptr<PyAnalysisCore> core, std::uint64_t revision)
        : core_(std::move(core)), revision_(revision) {}

    // Whether the function is still held and unchanged since the analysis was computed.
    bool current() const;

private:
    friend class PyAnalysisManager;
    // Called when the manager discards the analysis.
    virtual void detach() = 0;

    // Keeps the cache that owns the analysis alive.
    std::shared_ptr<PyAnalysisCore> core_;
    // The function's revision the analysis describes.
    std::uint64_t revision_;
};

template <class T>
class PyAnalysis final : public PyAnalysisHandle {
public:
    PyAnalysis(std::shared_ptr<PyAnalysisCore> core, std::uint64_t revision, const T& analysis)
        : PyAnalysisHandle(std::move(core), revision), analysis_(&analysis) {}

    // The analysis, or null once the manager discarded it, the function changed or the builder
    // moved it away: a stale analysis may point at freed nodes.
    const T* analysis() const { return current() ? analysis_ : nullptr; }

private:
    void detach() override { analysis_ = nullptr; }

    const T* analysis_;
};

using PyArgumentsAnalysis = PyAnalysis<analysis::ArgumentsAnalysis>;
using PyAssumptionsAnalysis = PyAnalysis<analysis::AssumptionsAnalysis>;
using PyControlFlowAnalysis = PyAnalysis<analysis::ControlFlowAnalysis>;
using PyDominanceAnalysis = PyAnalysis<analysis::DominanceAnalysis>;
using PyEscapeAnalysis = PyAnalysis<analysis::EscapeAnalysis>;
using PyFlopAnalysis = PyAnalysis<analysis::FlopAnalysis>;
using PyLoopAnalysis = PyAnalysis<analysis::LoopAnalysis>;
using PyScopeAnalysis = PyAnalysis<analysis::ScopeAnalysis>;
using PyTypeAnalysis = PyAnalysis<analysis::TypeAnalysis>;
using PyUsers = PyAnalysis<analysis::Users>;

// An analysis cache over a finished function object, or over the function a builder object is
// building. A manager made over a builder refuses everything but invalidate_all() once the
// builder has moved its function away: the function may be gone by then. The first request
// after the function changed discards every cached analysis, as invalidate_all() does.
class PyAnalysisManager {
public:
    explicit PyAnalysisManager(std::shared_ptr<PyStructuredVELK> velk);
    // Refuses a builder that has already moved its function.
    explicit PyAnalysisManager(std::shared_ptr<PyStructuredVELKBuilder> builder);
    ~PyAnalysisManager();

    // Empties the slots (detaching the handles in them) and the core cache.
    void invalidate_all();

    // Each returns the handle in its slot, or computes the analysis and fills the slot. A run
    // that throws leaves the slot and the core cache without it.
    std::shared_ptr<PyArgumentsAnalysis> arguments_analysis();
    std::shared_ptr<PyAssumptionsAnalysis> assumptions_analysis();
    std::shared_ptr<PyControlFlowAnalysis> control_flow_analysis();
    std::shared_ptr<PyDominanceAnalysis> dominance_analysis();
    std::shared_ptr<PyEscapeAnalysis> escape_analysis();
    std::shared_ptr<PyFlopAnalysis> flop_analysis();
    std::shared_ptr<PyLoopAnalysis> loop_analysis();
    std::shared_ptr<PyScopeAnalysis> scope_analysis();
    std::shared_ptr<PyTypeAnalysis> type_analysis();
    std::shared_ptr<PyUsers> users();

    // The function and the core manager (emptied first if the function changed), for whoever
    // edits the function: it takes the holder's builder() after this call, so that the edit
    // counts as a revision the manager has not seen. Refused like the getters.
    StructuredVELK& function();
    analysis::AnalysisManager& manager();

private:
    template <class T>
    std::shared_ptr<PyAnalysis<T>> handle(std::size_t slot);

    std::shared_ptr<PyAnalysisCore> core_;
    // The function's revision the cache and the slots describe.
    std::uint64_t revision_;
    // One per kind, in getter order.
    std::array<std::shared_ptr<PyAnalysisHandle>, 10> slots_;
};

} // namespace python
} // namespace velk
