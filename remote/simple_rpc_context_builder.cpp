/*
 * Gathers a server, an endpoint and headers through chainable calls, then has build() turn them
 * into a context. Every header, whatever its source, enters through add_header and so through
 * check_header. Steps that can refuse their input run before the server and endpoint are replaced,
 * which is what keeps a failed source from leaving half its settings behind.
 */
#include "remote/simple_rpc_context_builder.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "remote/header_check.h"
#include "remote/masked_address.h"
#include "remote/rpc_settings.h"
#include "remote/vantorel_transfertuning_rpc_context.h"

namespace velk::passes::rpc {

using nlohmann::json;

namespace {

// The parser quotes what it read last, which may be part of a header value or a token: keep
// the library's message up to its position and reason only.
std::string without_quoted_input(const std::string& message) {
    // Without the marker, find gives npos and substr keeps the whole message.
    return message.substr(0, message.find("; last read:"));
}

}  // namespace

SimpleRpcContextBuilder& SimpleRpcContextBuilder::initialize_local_default() {
    server_ = local_default_server();
    endpoint_ = "transfertune";
    return *this;
}

SimpleRpcContextBuilder& SimpleRpcContextBuilder::from_quon_config() {
    const auto found = VantorelTransfertuningRpcContext::find_quon_auth();
    if (!found) return *this;
    // hosted_server() and add_header can both throw, so they come before the assignments below.
    // The server may be "" here; it still replaces an earlier one, and build() then throws unless
    // a later source sets another.
    std::string server = hosted_server();
    add_header("Authorization", VantorelTransfertuningRpcContext::build_auth_header_content(*found));
    server_ = std::move(server);
    endpoint_ = "transfertune";
    return *this;
}

SimpleRpcContextBuilder& SimpleRpcContextBuilder::add_header(std::string name, std::string value) {
    check_header(name, value);
    // The last value for a name wins. Names are compared exactly, so "X-Hint" and "x-hint" are two
    // entries.
    headers_.insert_or_assign(std::move(name), std::move(value));
    return *this;
}

SimpleRpcContextBuilder& SimpleRpcContextBuilder::from_header_env(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') return *this;
    const std::string text(value);
    const auto colon = text.find(':');
    if (colon == std::string::npos) return add_header("RPC-Hint", text);
    return add_header(text.substr(0, colon), text.substr(colon + 1));
}

SimpleRpcContextBuilder& SimpleRpcContextBuilder::from_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("Config file not readable: " + path.string());
    json config;
    try {
        // Stream extraction: the first complete value; whatever follows is not read.
        file >> config;
    } catch (const json::parse_error& error) {
        // An empty file ends up here too, as a parse error. The rethrow also turns the library's
        // own exception type, which is not a runtime_error, into the one the other failures use.
        throw std::runtime_error(without_quoted_input(error.what()));
    }
    if (!config.is_object()) return *this;

    // Applied to a copy, so that a refused header leaves the builder as it was.
    SimpleRpcContextBuilder updated = *this;
    if (auto server = config.find("SERVER"); server != config.end() && server->is_string()) {
        updated.server_ = server->get<std::string>();
    }
    if (auto endpoint = config.find("ENDPOINT"); endpoint != config.end() && endpoint->is_string()) {
        updated.endpoint_ = endpoint->get<std::string>();
    }
    if (auto headers = config.find("HEADERS"); headers != config.end() && headers->is_object()) {
        // Merged into the headers already held: a name missing from the file keeps its value. A
        // member that is not a string is skipped, while a refused one throws and drops the file's
        // server and endpoint as well.
        for (const auto& [name, value] : headers->items()) {
            if (value.is_string()) updated.add_header(name, value.get<std::string>());
        }
    }
    *this = std::move(updated);
    return *this;
}

SimpleRpcContextBuilder& SimpleRpcContextBuilder::from_env(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') return *this;
    return from_file(value);
}

std::unique_ptr<SimpleRpcContext> SimpleRpcContextBuilder::build(bool print) const {
    // Only the server is required; an empty endpoint passes.
    if (server_.empty()) throw std::runtime_error("No server configured");
    if (print) {
        std::string line = "[INFO] Using RPC target " + masked_address(server_ + "/" + endpoint_) +
                           ", headers: [";
        // Names only, since a value may be an access token. The map has no fixed order, so neither
        // has this list.
        for (const auto& entry : headers_) line += entry.first + ", ";
        std::cerr << line << "]" << std::endl;
    }
    // Passes copies, so the builder can be changed and built again without touching this context.
    return std::make_unique<SimpleRpcContext>(server_, endpoint_, headers_);
}

}  // namespace velk::passes::rpc
