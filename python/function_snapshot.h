#pragma once

// A copy of a function, taken before a call that may change it and put back when the call
// fails (call_transaction.h): a pass that cannot finish (no id left for a new element, say)
// would otherwise leave the function half changed, and no longer valid. The copy is the
// function's JSON form, written once per call (linear in the function) and read back only on
// failure; the function object keeps its address when restored, so what refers to it (an
// analysis manager) stays valid, and a call that succeeds leaves every element where it was.
// Tests: FunctionSnapshot.AnOperationShortOfIdsLeavesTheFunctionAsItWas
// (tests/python/function_snapshot_test.cpp),
// tests/python/test_function_object.py::test_an_operation_short_of_ids_changes_nothing.

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace velk {
class StructuredVELK;

namespace python {

class FunctionSnapshot {
public:
    explicit FunctionSnapshot(const StructuredVELK& function);
    FunctionSnapshot(FunctionSnapshot&&) noexcept;
    FunctionSnapshot& operator=(FunctionSnapshot&&) noexcept;
    ~FunctionSnapshot();

    // Puts the function back as it was when the snapshot was taken; its elements are new
    // objects with the same ids. A function that is still as it was stays as it is: the copy
    // is read only when needed, since the reader refuses some functions that exist (one named
    // with a keyword, or nested deeper than a document may). Throws when the copy cannot be
    // read back, leaving the function as it is.
    void restore(StructuredVELK& function) const;

private:
    // Whether the function is as it was when the snapshot was taken.
    bool holds(const StructuredVELK& function) const;

    std::unique_ptr<nlohmann::json> document_;
};

} // namespace python
} // namespace velk
