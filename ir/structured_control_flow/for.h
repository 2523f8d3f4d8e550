#pragma once

#include <cstdint>

#include "ir/structured_control_flow/structured_loop.h"

namespace velk {
namespace structured_control_flow {

// A counted loop whose iterations run one after another.
class For : public StructuredLoop {
public:
    For(std::uint64_t element_id, const DebugInfo& debug_info, symbolic::Symbol indvar,
        symbolic::Expression init, symbolic::Expression update, symbolic::Condition condition)
        : StructuredLoop(element_id, debug_info, std::move(indvar), std::move(init),
                         std::move(update), std::move(condition)) {}
};

}  // namespace structured_control_flow
}  // namespace velk
