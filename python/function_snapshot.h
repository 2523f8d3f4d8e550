#pragma once

// A copy of a function taken before an operation that edits it, put back when the operation
// fails midway: a pass that cannot finish (no id left for a new element, say) would otherwise
// leave the function half changed, and no longer valid. The copy is the function's JSON form,
// written once per call (linear in the function) and read back only on failure; the function
// object keeps its address when restored, so what refers to it (an analysis manager) stays
// valid, and a call that succeeds leaves every element where it was.
// Tests: FunctionSnapshot.AnOperationShortOfIdsLeavesTheFunctionAsItWas
// (tests/python/function_snapshot_test.cpp),
// tests/python/test_function_object.py::test_an_operation_short_of_ids_changes_nothing.

#include <nlohmann/json.hpp>

namespace velk {
class StructuredVELK;

namespace python {

class FunctionSnapshot {
public:
    explicit FunctionSnapshot(const StructuredVELK& function);

    // Puts the function back as it was when the snapshot was taken; its elements are new
    // objects with the same ids.
    void restore(StructuredVELK& function) const;

private:
    nlohmann::json document_;
};

// Runs edit on the function; if it throws, puts the function back as it was and rethrows.
template <class Edit>
void edit_or_restore(StructuredVELK& function, Edit&& edit) {
    const FunctionSnapshot snapshot(function);
    try {
        edit();
    } catch (...) {
        // The operation's own error is the one to report, also if the copy cannot be read back.
        try {
            snapshot.restore(function);
        } catch (...) {
        }
        throw;
    }
}

} // namespace python
} // namespace velk
