#pragma once

// One parsed reply of the tuning service. Everything in it comes from a peer the system does
// not control: the remote node transformation checks it before using any of it.

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ir/structured_velk.h"

namespace velk::passes::rpc {

struct RpcOptResponse {
    std::unique_ptr<StructuredVELK> velk;
    std::optional<nlohmann::json> sequence;
    std::optional<std::string> region_id;
    double speedup = std::numeric_limits<double>::quiet_NaN();
    double vector_distance = std::numeric_limits<double>::quiet_NaN();
};

// A reply that parsed, or the failure text.
using RpcQueryResult = std::variant<std::unique_ptr<RpcOptResponse>, std::string>;

}  // namespace velk::passes::rpc
