#pragma once

#include <exception>
#include <string>

namespace velk {

// Thrown by every validation and every failed lookup of the representation.
// The message is the whole diagnostic.
class InvalidVELKException : public std::exception {
public:
    explicit InvalidVELKException(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace velk
