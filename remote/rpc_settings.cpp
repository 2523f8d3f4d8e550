/*
 * Turns environment variables into server addresses, file paths and numeric limits. Each getter
 * reads through setting(), which treats an empty variable like an unset one, and the numeric
 * getters add positive_setting() on top, which throws on bad text instead of falling back to the
 * default. No result is kept, so a changed variable counts from the next call, and a bad value
 * surfaces only when its getter runs.
 */
#include "remote/rpc_settings.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace velk::passes::rpc {

namespace {

constexpr const char* default_session_file = "/var/lib/vantorel/session";
constexpr std::int64_t default_connect_timeout = 30;
// A tuning run may search for a long time before it answers.
constexpr std::int64_t default_transfer_timeout = 1800;
// 256 * 2^20 = 268435456 bytes, or 256 MiB.
constexpr std::int64_t default_reply_limit = std::int64_t{256} << 20;
constexpr std::int64_t default_sequence_entries = 64;

// The value of an environment variable that is set and not empty.
std::optional<std::string> setting(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::int64_t positive_setting(const char* variable, std::int64_t fallback) {
    const auto text = setting(variable);
    if (!text) return fallback;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // from_chars skips no blanks and accepts no plus sign, so " 30" and "+30" give an error, as
    // does a number too large for 64 bits. "30s" parses as 30 but stops before the end, and "0" or
    // "-5" parses fully and fails the sign test.
    if (error != std::errc() || stop != end || value <= 0) {
        throw std::runtime_error(std::string(variable) + " must be a positive whole number");
    }
    return value;
}

bool starts_with_https(const std::string& address) {
    const std::string scheme = "https://";
    if (address.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    }
    return true;
}

}  // namespace

std::string local_default_server() {
    return setting("VELK_RPC_LOCAL_ADDRESS").value_or(default_local_address) + "/quon";
}

std::string hosted_server() {
    const auto address = setting("VELK_RPC_HOSTED_ADDRESS");
    // Returned without the suffix: "/quon" alone would not be empty and would get past the check
    // in SimpleRpcContextBuilder::build.
    if (!address) return "";
    if (!starts_with_https(*address)) {
        throw std::runtime_error("VELK_RPC_HOSTED_ADDRESS must be an https address");
    }
    return *address + "/quon";
}

std::optional<std::filesystem::path> token_file_path() {
    if (auto file = setting("VELK_QUON_TOKEN_FILE")) return std::filesystem::path(*file);
    const auto home = setting("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".config" / "quon" / "token";
}

std::string token_file_name() {
    // "$HOME" stays literal here; this text is for messages, and token_file_path() gives the path
    // to open.
    return setting("VELK_QUON_TOKEN_FILE").value_or("$HOME/.config/quon/token");
}

std::filesystem::path session_file_path() {
    return setting("VELK_QUON_SESSION_FILE").value_or(default_session_file);
}

std::int64_t connect_timeout_seconds() {
    return positive_setting("VELK_RPC_CONNECT_TIMEOUT", default_connect_timeout);
}

std::int64_t transfer_timeout_seconds() {
    return positive_setting("VELK_RPC_TIMEOUT", default_transfer_timeout);
}

std::int64_t reply_limit_bytes() {
    return positive_setting("VELK_RPC_MAX_REPLY_BYTES", default_reply_limit);
}

std::int64_t max_sequence_entries() {
    return positive_setting("VELK_RPC_MAX_SEQUENCE_ENTRIES", default_sequence_entries);
}

}  // namespace velk::passes::rpc
