#pragma once

// Every call from Python that may change an object runs as a transaction on it: the object
// notes a checkpoint before the call and, when the call raises, rolls back to it before the
// error reaches Python. So a refused call changes neither the object nor the function it
// holds, whichever step inside it failed. Each object says what its checkpoint holds: a
// builder object notes what its calls can add (cheap: a front end makes thousands of them), a
// function object copies the whole function (its operations rewrite all of it anyway).
// Tests: tests/python/test_failed_calls.py.

#include <utility>

namespace velk::python {

// Runs call on object; if it throws, rolls object back to its state before and rethrows.
// Object offers checkpoint() and rollback(checkpoint); a rollback never throws.
template <class Object, class Call>
decltype(auto) transaction(Object& object, Call&& call) {
    auto checkpoint = object.checkpoint();
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        object.rollback(checkpoint);
        throw;
    }
}

// A member function as a binding whose every call is a transaction on the object.
template <class Object, class Result, class... Args>
auto transactional(Result (Object::*method)(Args...)) {
    return [method](Object& self, Args... args) -> Result {
        return transaction(self, [&]() -> Result {
            return (self.*method)(std::forward<Args>(args)...);
        });
    };
}

} // namespace velk::python
