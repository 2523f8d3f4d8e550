#pragma once

// Every call from Python that may change an object runs as a transaction on it: the object
// notes a checkpoint before the call and, when the call raises, rolls back to it before the
// error reaches Python. So a refused call changes neither the object nor the function it
// holds, whichever step inside it failed. Each object says what its checkpoint holds: a
// builder object notes what its calls can add (cheap: a front end makes thousands of them), a
// function object copies the whole function (its operations rewrite all of it anyway).
// A rollback that cannot put the object back is never passed over in silence: the call then
// raises that failure, with its own error attached as the cause.
// Tests: tests/python/test_failed_calls.py.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace velk::python {

// Called while the error of a failed call is being handled: runs undo and rethrows that error.
// When undo throws too, throws std::runtime_error "<subject> could not be put back as it was
// after the call failed: <undo's error>" with the call's error nested in it (Python sees it as
// the cause).
template <class Undo>
[[noreturn]] void undo_and_rethrow(const char* subject, Undo&& undo) {
    bool undone = false;
    std::string failure = "unknown error";
    try {
        std::forward<Undo>(undo)();
        undone = true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
    }
    if (undone) throw;
    std::throw_with_nested(std::runtime_error(
        std::string(subject) + " could not be put back as it was after the call failed: " +
        failure));
}

// Runs call on object; if it throws, rolls object back to its state before and rethrows.
// Object offers checkpoint() and rollback(checkpoint), and names what a rollback puts back
// in rollback_subject.
template <class Object, class Call>
decltype(auto) transaction(Object& object, Call&& call) {
    auto checkpoint = object.checkpoint();
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        undo_and_rethrow(Object::rollback_subject, [&] { object.rollback(checkpoint); });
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
