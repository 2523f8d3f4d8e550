#pragma once

#include <string>

#include "ir/structured_control_flow/schedule_type.h"
#include "symbolic/symbolic.h"

namespace velk::omp {

// The OpenMP settings a "CPU_PARALLEL" map carries as schedule-type properties, both optional:
// "num_threads" (expression text) and "omp_schedule" (0 static, 1 dynamic, 2 guided). Only the
// map emitter reads them; the JSON form of a function keeps them.
class ScheduleType_OMP {
public:
    // "CPU_PARALLEL", the schedule-type name the OpenMP map emitter is registered under.
    static const std::string& value();

    // The parsed "num_threads"; empty without the property. Text the parser refuses throws the
    // parser's error.
    static symbolic::Expression num_threads(const structured_control_flow::ScheduleType& schedule_type);

    // "omp_schedule" as one of the texts "0", "1" and "2"; 0 without the property. Any other
    // text, even one starting with a number, throws std::invalid_argument naming the property.
    static int omp_schedule(const structured_control_flow::ScheduleType& schedule_type);
};

}  // namespace velk::omp
