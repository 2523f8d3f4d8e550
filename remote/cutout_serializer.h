#pragma once

// The JSON form of one Sequence of a function as a function of its own, for the remote tuning
// service: the Sequence as root, only the containers used inside it, its region arguments as
// arguments (unmanaged, a scalar one as a reference to its declared type), the externals it
// uses and no metadata. Element ids and the element counter are the function's, so whatever
// the service names in the cut-out names the same element in the function.

#include "serializer/json_serializer.h"

namespace velk::serializer {

class CutoutSerializer : public JSONSerializer {
public:
    // Both pointers must be non-null; region must be a Sequence of function.
    json serialize(const StructuredVELK& function, analysis::AnalysisManager* analysis_manager,
                   structured_control_flow::Sequence* region) override;
};

}  // namespace velk::serializer
