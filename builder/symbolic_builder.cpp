#include "builder/symbolic_builder.h"

namespace velk::symbolic {

builder::VELKBuilder& builder() {
    // Built on first use, so nothing depends on the order in which load-time objects are
    // made; anything built over its function afterwards is destroyed before it.
    static builder::VELKBuilder instance("velk", FunctionType_CPU);
    return instance;
}

} // namespace velk::symbolic
