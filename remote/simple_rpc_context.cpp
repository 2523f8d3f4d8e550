/*
 * Joins a fixed server and endpoint into one address and hands out copies of headers that were
 * checked at construction.
 */
#include "remote/simple_rpc_context.h"

#include <utility>

#include "remote/header_check.h"

namespace velk::passes::rpc {

SimpleRpcContext::SimpleRpcContext(std::string server, std::string endpoint,
                                   std::unordered_map<std::string, std::string> headers)
    : server_(std::move(server)), endpoint_(std::move(endpoint)), headers_(std::move(headers)) {
    // Reads the member because the parameter has been moved from; a throw here means no context
    // comes into being.
    for (const auto& [name, value] : headers_) check_header(name, value);
}

std::string SimpleRpcContext::get_remote_address() const { return server_ + "/" + endpoint_; }

std::unordered_map<std::string, std::string> SimpleRpcContext::get_auth_headers() const {
    return headers_;
}

}  // namespace velk::passes::rpc
