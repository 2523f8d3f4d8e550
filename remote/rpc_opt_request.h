#pragma once

// One tuning request: a cut-out loop nest with its summary, consumed by the query that posts it.

#include <memory>
#include <string>

#include "analysis/loop_info.h"
#include "ir/structured_velk.h"

namespace velk::passes::rpc {

struct RpcOptRequest {
    std::unique_ptr<StructuredVELK> velk;
    std::string category;
    std::string target;
    analysis::LoopInfo loop_info;
};

}  // namespace velk::passes::rpc
