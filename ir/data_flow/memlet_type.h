#pragma once

#include <cstdint>

namespace velk::data_flow {

// The kind of a memlet, decided by its connectors each time it is asked for.
enum class MemletType : std::uint32_t {
    Computational = 0,    // an access node's element is read by or written from a code node
    Reference = 1,        // dst_conn "ref": the destination pointer takes the source's address
    Dereference_Src = 2,  // dst_conn "deref": the destination takes what the source points to
    Dereference_Dst = 3,  // src_conn "deref": what the destination points to takes the source
};

} // namespace velk::data_flow
