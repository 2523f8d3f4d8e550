/*
 * Serves analyses of one function from a cache and hands them out as shared handles that go empty
 * when the function changes. A getter goes through handle(), which calls manager() to refuse a
 * moved function and drop stale results, then reuses or fills its slot. Manager and handles share
 * one core, and each keeps the revision it was made for; comparing that number with the holder's
 * tells whether a result is still valid.
 */
#include "python/py_analysis_manager.h"

#include "analysis/analysis_manager.h"
#include "analysis/arguments_analysis.h"
#include "analysis/assumptions_analysis.h"
#include "analysis/control_flow_analysis.h"
#include "analysis/dominance_analysis.h"
#include "analysis/escape_analysis.h"
#include "analysis/flop_analysis.h"
#include "analysis/loop_analysis.h"
#include "analysis/scope_analysis.h"
#include "analysis/type_analysis.h"
#include "analysis/users.h"
#include "python/py_structured_velk.h"
#include "python/py_structured_velk_builder.h"

namespace velk::python {

struct PyAnalysisCore {
    // Members initialise in declaration order, so velk is already set when manager's initialiser
    // reads it; the parameter has been moved from by then.
    explicit PyAnalysisCore(std::shared_ptr<PyStructuredVELK> velk_object)
        : velk(std::move(velk_object)), manager(velk->function()) {}
    explicit PyAnalysisCore(std::shared_ptr<PyStructuredVELKBuilder> builder_object)
        : builder(std::move(builder_object)), manager(builder->subject()) {}

    // The function's current holder; a builder that moved it away is refused.
    StructuredVELK& function() { return velk ? velk->function() : builder->subject(); }
    bool holds_function() const { return velk || !builder->moved(); }
    std::uint64_t revision() const { return velk ? velk->revision() : builder->revision(); }

    std::shared_ptr<PyStructuredVELK> velk;
    std::shared_ptr<PyStructuredVELKBuilder> builder;
    analysis::AnalysisManager manager;
};

bool PyAnalysisHandle::current() const {
    // The order matters: a builder that moved its function away answers false before any revision
    // is compared.
    return core_->holds_function() && core_->revision() == revision_;
}

// revision_ is read through core_, so core_ must stay declared before it.
PyAnalysisManager::PyAnalysisManager(std::shared_ptr<PyStructuredVELK> velk)
    : core_(std::make_shared<PyAnalysisCore>(std::move(velk))), revision_(core_->revision()) {}

PyAnalysisManager::PyAnalysisManager(std::shared_ptr<PyStructuredVELKBuilder> builder)
    : core_(std::make_shared<PyAnalysisCore>(std::move(builder))), revision_(core_->revision()) {}

// Handles are not detached here: one that outlives the manager shares the core and still answers
// until the function changes.
PyAnalysisManager::~PyAnalysisManager() = default;

void PyAnalysisManager::invalidate_all() {
    // Handles held elsewhere live on; they must not point into what the cache destroys.
    for (std::shared_ptr<PyAnalysisHandle>& slot : slots_) {
        if (slot) slot->detach();
        slot.reset();
    }
    core_->manager.invalidate_all();
}

StructuredVELK& PyAnalysisManager::function() { return core_->function(); }

analysis::AnalysisManager& PyAnalysisManager::manager() {
    // Called only for its refusal of a moved builder; the result is dropped.
    core_->function();
    // Analyses of an earlier revision may point at nodes the change freed; nothing cached
    // is asked again, not even by the analyses built on them.
    if (core_->revision() != revision_) {
        invalidate_all();
        // If the cache was filled at revision 3 and the function is now at 5, the slots are
        // emptied and 5 is stored, so the next call keeps the cache.
        revision_ = core_->revision();
    }
    return core_->manager;
}

template <class T>
std::shared_ptr<PyAnalysis<T>> PyAnalysisManager::handle(std::size_t slot) {
    // Must come before the slot is tested, as it may empty the slot and update revision_.
    analysis::AnalysisManager& core_manager = manager();
    if (!slots_[slot]) {
        slots_[slot] = std::make_shared<PyAnalysis<T>>(core_, revision_, core_manager.get<T>());
    }
    // The cast is unchecked, so a slot number must always go with the same T.
    return std::static_pointer_cast<PyAnalysis<T>>(slots_[slot]);
}

std::shared_ptr<PyArgumentsAnalysis> PyAnalysisManager::arguments_analysis() {
    return handle<analysis::ArgumentsAnalysis>(0);
}

std::shared_ptr<PyAssumptionsAnalysis> PyAnalysisManager::assumptions_analysis() {
    return handle<analysis::AssumptionsAnalysis>(1);
}

std::shared_ptr<PyControlFlowAnalysis> PyAnalysisManager::control_flow_analysis() {
    return handle<analysis::ControlFlowAnalysis>(2);
}

std::shared_ptr<PyDominanceAnalysis> PyAnalysisManager::dominance_analysis() {
    return handle<analysis::DominanceAnalysis>(3);
}

std::shared_ptr<PyEscapeAnalysis> PyAnalysisManager::escape_analysis() {
    return handle<analysis::EscapeAnalysis>(4);
}

std::shared_ptr<PyFlopAnalysis> PyAnalysisManager::flop_analysis() {
    return handle<analysis::FlopAnalysis>(5);
}

std::shared_ptr<PyLoopAnalysis> PyAnalysisManager::loop_analysis() {
    return handle<analysis::LoopAnalysis>(6);
}

std::shared_ptr<PyScopeAnalysis> PyAnalysisManager::scope_analysis() {
    return handle<analysis::ScopeAnalysis>(7);
}

std::shared_ptr<PyTypeAnalysis> PyAnalysisManager::type_analysis() {
    return handle<analysis::TypeAnalysis>(8);
}

// Slot 9 is the last of the array; another getter needs a larger one.
std::shared_ptr<PyUsers> PyAnalysisManager::users() { return handle<analysis::Users>(9); }

} // namespace velk::python
