#pragma once

#include <string>
#include <utility>
#include <vector>

#include "symbolic/symbolic.h"

namespace velk::analysis {

// The indices at which a region accesses one container: per dimension, outermost first, the
// least and greatest index (inclusive) over every read and write, in the region's parameters.
// Undefined when some bound is unknown (an empty handle) or the region takes references to the
// container, re-points it, or hands it whole to an operation (an access without indices):
// then the dimensions say nothing certain about what is touched.
class MemAccessRange {
public:
    MemAccessRange(const std::string& name, bool saw_read, bool saw_write, bool undefined,
                   const std::vector<std::pair<symbolic::Expression, symbolic::Expression>>&& dims);

    const std::string& get_name() const { return name_; }
    bool saw_read() const { return saw_read_; }
    bool saw_write() const { return saw_write_; }
    bool is_undefined() const { return undefined_; }
    // (lower, upper) per dimension.
    const std::vector<std::pair<symbolic::Expression, symbolic::Expression>>& dims() const {
        return dims_;
    }

private:
    std::string name_;
    bool saw_read_;
    bool saw_write_;
    bool undefined_;
    std::vector<std::pair<symbolic::Expression, symbolic::Expression>> dims_;
};

}  // namespace velk::analysis
