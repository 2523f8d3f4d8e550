/*
 * Supplies the sequential schedule's name and makes schedules that carry it, with no properties
 * set.
 */
#include "ir/structured_control_flow/schedule_type.h"

namespace velk {
namespace structured_control_flow {

const std::string& ScheduleType_Sequential::value() {
    // The static lives until the program ends, so the returned reference stays valid.
    static const std::string value("SEQUENTIAL");
    return value;
}

ScheduleType ScheduleType_Sequential::create() {
    return ScheduleType(value());
}

}  // namespace structured_control_flow
}  // namespace velk
