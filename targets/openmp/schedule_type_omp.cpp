#include "targets/openmp/schedule_type_omp.h"

#include <string>

namespace velk::omp {

const std::string& ScheduleType_OMP::value() {
    static const std::string value("CPU_PARALLEL");
    return value;
}

symbolic::Expression ScheduleType_OMP::num_threads(
    const structured_control_flow::ScheduleType& schedule_type) {
    const auto& properties = schedule_type.properties();
    auto it = properties.find("num_threads");
    if (it == properties.end()) return symbolic::Expression();
    return symbolic::parse(it->second);
}

int ScheduleType_OMP::omp_schedule(const structured_control_flow::ScheduleType& schedule_type) {
    const auto& properties = schedule_type.properties();
    auto it = properties.find("omp_schedule");
    if (it == properties.end()) return 0;
    return std::stoi(it->second);
}

}  // namespace velk::omp
