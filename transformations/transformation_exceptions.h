#pragma once

#include <exception>
#include <string>

namespace velk {
namespace transformations {

// A described transformation that is valid but cannot be applied to the function at hand.
class InvalidTransformationException : public std::exception {
public:
    explicit InvalidTransformationException(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A description that cannot be read: an unknown transformation type, a missing key, or an
// element that does not exist or is not a loop.
class InvalidTransformationDescriptionException : public std::exception {
public:
    explicit InvalidTransformationDescriptionException(const std::string& message)
        : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace transformations
}  // namespace velk
