#include "remote/vantorel_transfertuning_rpc_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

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

// Tokens are short; a longer file is not a token file.
constexpr std::size_t max_token_file_bytes = 16 * 1024;

void pass_over(const std::filesystem::path& path, const std::string& why) {
    std::cerr << "[WARNING] Access token file " << path.string() << " " << why << "; passed over"
              << std::endl;
}

// The file's whole content without its trailing spaces, tabs and line ends; none when there is
// no such file or it cannot be read. Only a regular file is read, and only up to the bound:
// a named pipe would block the lookup for ever and /dev/zero never ends.
std::optional<std::string> read_token_file(const std::filesystem::path& path) {
    // Not blocking, so that opening a pipe without a writer returns at once.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        // No file there is the usual case and goes unmentioned.
        if (errno != ENOENT && errno != ENOTDIR) {
            pass_over(path, std::string("cannot be opened: ") + std::strerror(errno));
        }
        return std::nullopt;
    }
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        pass_over(path, "is not a regular file");
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    while (content.size() <= max_token_file_bytes) {
        const ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            pass_over(path, std::string("cannot be read: ") + std::strerror(errno));
            return std::nullopt;
        }
        content.append(chunk, static_cast<std::size_t>(count));
    }
    if (content.size() > max_token_file_bytes) {
        pass_over(path, "is larger than " + std::to_string(max_token_file_bytes) + " bytes");
        return std::nullopt;
    }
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
        // A token file the environment names is where the user looked, not the default.
        throw std::runtime_error("QUON access token not found in QUON_ACCESS_TOKEN or " +
                                 token_file_name());
    }
    auto context = std::make_unique<VantorelTransfertuningRpcContext>(found->first, false);
    std::cerr << "[INFO] Using Vantorel QUON Backend" << std::endl;
    return context;
}

}  // namespace velk::passes::rpc
