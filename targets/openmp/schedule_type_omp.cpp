#include "targets/openmp/schedule_type_omp.h"

#include <stdexcept>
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
    // The whole text or nothing: a leading number followed by other text would put a schedule
    // in the pragma that nobody asked for.
    const std::string& text = it->second;
    if (text != "0" && text != "1" && text != "2") {
        throw std::invalid_argument("OpenMP schedule property omp_schedule must be 0, 1 or 2: " +
                                    text);
    }
    return text[0] - '0';
}

}  // namespace velk::omp
