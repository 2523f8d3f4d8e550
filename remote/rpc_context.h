#pragma once

// Where the remote tuning service is and which extra headers every request carries. Users of a
// context only borrow it, so it must outlive the pass or transformation that posts through it.

#include <string>
#include <unordered_map>

namespace velk::passes::rpc {

class RpcContext {
public:
    // The full address requests are posted to.
    virtual std::string get_remote_address() const = 0;
    // Header name to value; a copy, so callers may change it freely.
    virtual std::unordered_map<std::string, std::string> get_auth_headers() const = 0;
    virtual ~RpcContext() = default;
};

}  // namespace velk::passes::rpc
