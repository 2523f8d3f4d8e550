#pragma once

// The object behind the Python class Replayer: applies a transformation sequence (JSON text) to
// the function a builder object is building. The replay edits the function in place, so it
// refuses, before reading the text, a manager made over any other function and a builder with
// an open region (the builder's scope stack would point into loops a transformation replaces).
// No analysis computed before the edit is used during it or handed out after it (tests in
// tests/python/py_replayer_test.cpp). Entries applied before a failing one stay applied; the
// failing one leaves nothing behind, also when it stopped midway. The sequence is replayed in
// one pass; after a failure the function is put back and the entries before the failing one
// are replayed in one more. Where it cannot be put back, the call raises that failure with the
// entry's error as its cause.

#include <string>

namespace velk::python {

class PyAnalysisManager;
class PyStructuredVELKBuilder;

class PyReplayer {
public:
    void apply(PyStructuredVELKBuilder& builder, PyAnalysisManager& analysis_manager,
               const std::string& desc) const;
};

} // namespace velk::python
