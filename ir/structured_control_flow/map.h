#pragma once

#include <cstdint>

#include "ir/structured_control_flow/schedule_type.h"
#include "ir/structured_control_flow/structured_loop.h"

namespace velk {
namespace builder {
class StructuredVELKBuilder;
}

namespace structured_control_flow {

// A counted loop whose iterations are independent: they may run in any order or in
// parallel, as the schedule type says.
class Map : public StructuredLoop {
public:
    Map(std::uint64_t element_id, const DebugInfo& debug_info, symbolic::Symbol indvar,
        symbolic::Expression init, symbolic::Expression update, symbolic::Condition condition,
        const ScheduleType& schedule_type)
        : StructuredLoop(element_id, debug_info, std::move(indvar), std::move(init),
                         std::move(update), std::move(condition)),
          schedule_type_(schedule_type) {}

    // Changed only through the builder.
    const ScheduleType& schedule_type() const { return schedule_type_; }

protected:
    friend class builder::StructuredVELKBuilder;

    ScheduleType schedule_type_;
};

}  // namespace structured_control_flow
}  // namespace velk
