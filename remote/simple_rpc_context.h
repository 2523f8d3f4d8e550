#pragma once

// A context that holds a server (base address, scheme and host included), an endpoint name and
// a header map; it never changes after construction. Header names and values holding a control
// character are refused, since they would be sent verbatim and could inject header lines
// (rpc_context_test: "InjectedHeadersAreRefused").

#include <string>
#include <unordered_map>

#include "remote/rpc_context.h"

namespace velk::passes::rpc {

class SimpleRpcContext : public RpcContext {
public:
    // std::runtime_error naming the header when a name or value holds a control character.
    SimpleRpcContext(std::string server, std::string endpoint,
                     std::unordered_map<std::string, std::string> headers);
    ~SimpleRpcContext() override = default;

    // server + "/" + endpoint, unchecked: an empty endpoint leaves a trailing slash.
    std::string get_remote_address() const override;
    std::unordered_map<std::string, std::string> get_auth_headers() const override;

private:
    std::string server_;
    std::string endpoint_;
    std::unordered_map<std::string, std::string> headers_;
};

}  // namespace velk::passes::rpc
