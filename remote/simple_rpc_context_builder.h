#pragma once

// Assembles a SimpleRpcContext from configuration sources applied one after another: the local
// default, the hosted service's access token, a JSON file (named directly or through an
// environment variable) and single headers. Each source overwrites what it sets; a source that
// fails leaves the builder unchanged. Headers holding a control character are refused wherever
// they enter, and header values are never printed (rpc_context_builder_test).

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "remote/simple_rpc_context.h"

namespace velk::passes::rpc {

class SimpleRpcContextBuilder {
public:
    // Server local_default_server(), endpoint "transfertune"; headers unchanged.
    SimpleRpcContextBuilder& initialize_local_default();
    // With a token found by VantorelTransfertuningRpcContext::find_quon_auth: the hosted server,
    // endpoint "transfertune" and its "Authorization" header; without one, nothing changes.
    SimpleRpcContextBuilder& from_quon_config();
    SimpleRpcContextBuilder& add_header(std::string name, std::string value);
    // One header from the variable: "name:value" split at the first colon (neither part
    // trimmed), a text without a colon as "RPC-Hint". Unset or empty: nothing changes.
    SimpleRpcContextBuilder& from_header_env(const std::string& variable);
    // The first JSON value of the file; when an object, its string "SERVER" and "ENDPOINT" and
    // the string members of its "HEADERS" object. Other keys and types are ignored.
    // "Config file not readable: <path>" when it cannot be opened; malformed JSON fails with
    // the JSON library's message, line and column, without the text it quotes (a header value).
    SimpleRpcContextBuilder& from_file(const std::filesystem::path& path);
    // from_file of the variable's value when it is set and not empty.
    SimpleRpcContextBuilder& from_env(const std::string& variable);

    // "No server configured" without a server. With print, one "[INFO] Using RPC target ..."
    // line on standard error naming the headers but not their values, with the address's
    // user-info masked.
    std::unique_ptr<SimpleRpcContext> build(bool print) const;

private:
    std::string server_;
    std::string endpoint_;
    std::unordered_map<std::string, std::string> headers_;
};

}  // namespace velk::passes::rpc
