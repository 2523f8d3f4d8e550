#include "remote/vantorel_transfertuning_rpc_context.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "remote/header_check.h"
#include "remote/rpc_settings.h"

namespace velk::passes::rpc {

namespace {

// Refused before the token becomes a header, so the message can say where it came from.
void check_token(const std::string& token, const std::string& source) {
    if (has_control_character(token)) {
        throw std::runtime_error("The access token" + source + " contains a control character");
    }
}

// The file's whole content without its trailing spaces, tabs and line ends; none when the file
// cannot be read (a directory included).
std::optional<std::string> read_token_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    const auto end = content.find_last_not_of(" \t\n\r");
    content.erase(end == std::string::npos ? 0 : end + 1);
    check_token(content, " from " + path.string());
    return content;
}

std::string checked_auth_header(const std::string& token, bool job) {
    check_token(token, "");
    return VantorelTransfertuningRpcContext::build_auth_header_content({token, job});
}

}  // namespace

VantorelTransfertuningRpcContext::VantorelTransfertuningRpcContext(std::string token, bool job)
    : SimpleRpcContext(hosted_server(), "transfertune",
                       {{"Authorization", checked_auth_header(token, job)}}) {}

std::string VantorelTransfertuningRpcContext::build_auth_header_content(
    std::pair<std::string, bool> token) {
    return (token.second ? "Job " : "Token ") + token.first;
}

std::optional<std::pair<std::string, bool>> VantorelTransfertuningRpcContext::find_quon_auth() {
    const char* variable = std::getenv("QUON_ACCESS_TOKEN");
    if (variable != nullptr && *variable != '\0') {
        check_token(variable, " from QUON_ACCESS_TOKEN");
        return std::make_pair(std::string(variable), false);
    }
    if (const auto token_file = token_file_path()) {
        if (auto token = read_token_file(*token_file)) return std::make_pair(*token, false);
    }
    if (auto token = read_token_file(session_file_path())) return std::make_pair(*token, false);
    return std::nullopt;
}

std::unique_ptr<VantorelTransfertuningRpcContext>
VantorelTransfertuningRpcContext::from_quon_config() {
    const auto found = find_quon_auth();
    if (!found) {
        throw std::runtime_error(
            "QUON access token not found in QUON_ACCESS_TOKEN or $HOME/.config/quon/token");
    }
    auto context = std::make_unique<VantorelTransfertuningRpcContext>(found->first, false);
    std::cerr << "[INFO] Using Vantorel QUON Backend" << std::endl;
    return context;
}

}  // namespace velk::passes::rpc
