#pragma once

namespace velk::analysis {

// How a container ties the iterations of a structured loop together.
enum LoopCarriedDependency {
    // A definition made in one iteration can reach a use made in another, or a use may read an
    // element that another iteration writes.
    LOOP_CARRIED_DEPENDENCY_READ_WRITE = 0,
    // Definitions made in different iterations can write the same element, and no read-write
    // dependence exists for the container.
    LOOP_CARRIED_DEPENDENCY_WRITE_WRITE = 1,
};

}  // namespace velk::analysis
