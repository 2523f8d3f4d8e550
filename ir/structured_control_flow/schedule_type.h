#pragma once

#include <string>
#include <unordered_map>

namespace velk {
namespace structured_control_flow {

// How a map's iterations are run: a name the back ends select by, and string properties
// that each back end defines and reads (a thread count, a block size, ...).
class ScheduleType {
public:
    explicit ScheduleType(std::string value) : value_(std::move(value)) {}
    ScheduleType(const ScheduleType&) = default;
    // The target takes the source's name and exactly its properties.
    ScheduleType& operator=(const ScheduleType&) = default;

    const std::string& value() const { return value_; }

    const std::unordered_map<std::string, std::string>& properties() const { return properties_; }
    std::unordered_map<std::string, std::string>& properties() { return properties_; }

private:
    std::unordered_map<std::string, std::string> properties_;
    std::string value_;
};

// Iterations one after another; the schedule of every loop the system makes for itself.
class ScheduleType_Sequential {
public:
    // "SEQUENTIAL", built on first use.
    static const std::string& value();
    static ScheduleType create();
};

}  // namespace structured_control_flow
}  // namespace velk
