/*
 * Stores its arguments unchecked as one access record; dims is const, so its pairs cannot be moved
 * from.
 */
#include "analysis/mem_access_range.h"

namespace velk::analysis {

MemAccessRange::MemAccessRange(
    const std::string& name, bool saw_read, bool saw_write, bool undefined,
    const std::vector<std::pair<symbolic::Expression, symbolic::Expression>>&& dims)
    : name_(name), saw_read_(saw_read), saw_write_(saw_write), undefined_(undefined), dims_(dims) {}

}  // namespace velk::analysis
